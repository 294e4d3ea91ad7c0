#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/db/transaction.h"
#include "core/db/types.h"

namespace Firebird {
class IStatus;
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace ov::db {

// A value as it goes into or comes out of a statement.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Currency, Date, Time,
                           Timestamp, bool>;

class Query;

// One column of the current row. NULL reads as 0, "" or the zero date, as the school's
// application did; check isNull() where NULL matters, or use get<T>().
class Field {
public:
    bool isNull() const;
    const std::string& name() const;  // alias as the statement names it (upper case unless quoted)
    std::string asString() const;     // CHAR is returned without its trailing blanks
    int asInt() const;
    std::int64_t asInt64() const;
    double asDouble() const;
    Currency asCurrency() const;  // exact for NUMERIC/DECIMAL
    Date asDate() const;
    Time asTime() const;
    Timestamp asTimestamp() const;
    bool asBool() const;
    Value value() const;  // monostate for NULL

    template <class T>
    T as() const;
    template <class T>
    std::optional<T> get() const {
        if (isNull()) {
            return std::nullopt;
        }
        return as<T>();
    }

private:
    friend class Query;
    Field(const Query& q, unsigned index) : q_(&q), index_(index) {}
    const Query* q_;
    unsigned index_;
};

// A parameterised SQL statement: parameters are written ":name" (case-insensitive; a name may
// appear several times). Prepare once and execute many times; the prepared statement
// survives commits and is reused until setSql() changes the text.
//
// A query either owns its transaction (constructed from a Connection) or uses one shared
// with other queries (constructed from a Transaction). execute() and open() start the
// transaction when it is not active; committing is the caller's decision.
//
//   Query q(conn);
//   q.setSql("INSERT INTO t (id, name) VALUES (:id, :name)");
//   q.prepare();
//   for (auto& row : rows) { q.set("id", row.id); q.set("name", row.name); q.execute(); }
//   q.transaction().commit();
class Query {
public:
    explicit Query(Connection& connection, TxOptions options = {});
    explicit Query(Transaction& transaction);
    Query(Transaction& transaction, std::string_view sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Transaction& transaction() const;
    Connection& connection() const { return transaction().connection(); }

    void setSql(std::string_view sql);  // unprepares and clears the parameters
    const std::string& sql() const { return sql_; }

    void prepare();
    bool prepared() const { return statement_ != nullptr; }
    void unprepare() noexcept;

    // Parameters, by name. Setting a name the statement does not have throws Error.
    Query& set(std::string_view name, std::nullptr_t) { return setValue(name, Value{}); }
    Query& set(std::string_view name, std::int64_t v) { return setValue(name, Value{v}); }
    Query& set(std::string_view name, int v) {
        return setValue(name, Value{static_cast<std::int64_t>(v)});
    }
    Query& set(std::string_view name, double v) { return setValue(name, Value{v}); }
    Query& set(std::string_view name, bool v) { return setValue(name, Value{v}); }
    Query& set(std::string_view name, std::string_view v) {
        return setValue(name, Value{std::string(v)});
    }
    Query& set(std::string_view name, const char* v) { return set(name, std::string_view(v)); }
    Query& set(std::string_view name, const std::string& v) { return setValue(name, Value{v}); }
    Query& set(std::string_view name, Currency v) { return setValue(name, Value{v}); }
    Query& set(std::string_view name, Date v) { return setValue(name, Value{v}); }
    Query& set(std::string_view name, Time v) { return setValue(name, Value{v}); }
    Query& set(std::string_view name, Timestamp v) { return setValue(name, Value{v}); }
    template <class T>
    Query& set(std::string_view name, const std::optional<T>& v) {
        return v ? set(name, *v) : set(name, nullptr);
    }
    Query& setNull(std::string_view name) { return setValue(name, Value{}); }
    Query& setValue(std::string_view name, Value v);
    bool hasParam(std::string_view name);
    void clearParams();  // every parameter back to NULL

    // Runs the statement. Outputs of EXECUTE PROCEDURE, RETURNING or EXECUTE BLOCK are
    // readable as the current row afterwards; a select is opened as by open().
    void execute();
    // Opens a select (or runs a statement with outputs) and stands on the first row;
    // eof() tells whether there is one.
    void open();
    bool eof() const { return eof_; }
    // Moves to the next row; false (and eof()) after the last.
    bool next();
    void close() { closeCursor(); }
    bool active() const { return active_; }

    // Rows changed by the last execute (INSERT/UPDATE/DELETE/UPDATE OR INSERT); 0 after a
    // failed one.
    std::int64_t rowsAffected() const;

    unsigned fieldCount() const;
    Field field(unsigned index) const;
    Field field(std::string_view name) const;  // case-insensitive; throws Error when unknown
    std::optional<unsigned> findField(std::string_view name) const;

private:
    friend class Field;
    friend class Transaction;

    struct Slot {  // input message layout of one "?"
        unsigned type = 0, length = 0, subType = 0, charSet = 0;
        int scale = 0;
        bool operator==(const Slot&) const = default;
    };
    struct Column {
        std::string name;  // alias, upper-cased for lookup
        std::string displayName;
        unsigned type = 0, length = 0, subType = 0, offset = 0, nullOffset = 0;
        int scale = 0;
    };

    void closeCursor() noexcept;
    void onTransactionGone() noexcept;
    void ensurePrepared();
    void bindInput();
    void run();
    std::string context() const;
    const Column& column(unsigned index) const;
    const unsigned char* data(unsigned index) const;
    std::string readBlob(const unsigned char* quad) const;
    Firebird::IStatus* rowStatus();

    std::unique_ptr<Transaction> ownTransaction_;
    Transaction* transaction_;
    std::string sql_;
    std::string engineSql_;
    std::vector<std::string> positions_;                     // name of each "?"
    std::unordered_map<std::string, unsigned> nameToValue_;  // upper-case name -> values_ index
    std::vector<Value> values_;

    Firebird::IStatement* statement_ = nullptr;
    Firebird::IResultSet* cursor_ = nullptr;
    unsigned statementType_ = 0;
    bool hasCursor_ = false;

    Firebird::IMessageMetadata* describedInput_ = nullptr;
    Firebird::IMessageMetadata* inputMeta_ = nullptr;  // built for the current slot layout
    std::vector<Slot> describedSlots_;
    std::vector<Slot> slots_;
    std::vector<unsigned> inOffsets_, inNullOffsets_;
    std::vector<unsigned char> inBuffer_;

    Firebird::IMessageMetadata* outputMeta_ = nullptr;
    std::vector<Column> columns_;
    std::vector<unsigned char> outBuffer_;

    bool active_ = false;
    bool eof_ = true;
    // Asked from the engine only when read: the question costs almost a tenth of an insert,
    // and most callers never ask.
    mutable std::int64_t rowsAffected_ = 0;
    mutable bool rowsAffectedPending_ = false;
    Firebird::IStatus* status_ = nullptr;  // reused by the calls made for every row
};

template <>
inline std::string Field::as<std::string>() const {
    return asString();
}
template <>
inline int Field::as<int>() const {
    return asInt();
}
template <>
inline std::int64_t Field::as<std::int64_t>() const {
    return asInt64();
}
template <>
inline double Field::as<double>() const {
    return asDouble();
}
template <>
inline Currency Field::as<Currency>() const {
    return asCurrency();
}
template <>
inline Date Field::as<Date>() const {
    return asDate();
}
template <>
inline Time Field::as<Time>() const {
    return asTime();
}
template <>
inline Timestamp Field::as<Timestamp>() const {
    return asTimestamp();
}
template <>
inline bool Field::as<bool>() const {
    return asBool();
}
template <>
inline Value Field::as<Value>() const {
    return value();
}

}  // namespace ov::db
