#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/db/transaction.h"
#include "core/db/types.h"

namespace Firebird {
class IStatus;
class IStatement;
class IResultSet;
class IMessageMetadata;
class ThrowStatusWrapper;
}  // namespace Firebird

namespace ov::db {

// A value as it goes into or comes out of a statement.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Currency, Date, Time,
                           Timestamp, bool>;

class Query;

// A parameter resolved once (Query::param), for statements that run per row: setting it
// skips the name lookup. Parameter i is the i-th distinct name in order of first appearance
// in the SQL text; a handle is valid until setSql() changes the text.
class Param {
public:
    constexpr explicit Param(unsigned index) : index_(index) {}
    constexpr unsigned index() const { return index_; }

private:
    unsigned index_;
};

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
    // NULL-aware reads: nullopt, or the fallback, for NULL instead of the zero value.
    template <class T>
    std::optional<T> get() const {
        if (isNull()) {
            return std::nullopt;
        }
        return as<T>();
    }
    template <class T>
    T valueOr(const T& fallback) const {
        return isNull() ? fallback : as<T>();
    }
    std::string valueOr(const char* fallback) const {
        return isNull() ? std::string(fallback) : asString();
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

    // Parameters, by name or by a handle from param(). Setting a name the statement does not
    // have throws Error. A loop that sets the same names in the same order per row finds each
    // name at the first compare; param() handles skip even that.
    Param param(std::string_view name) const;  // case-insensitive; throws Error when unknown
    unsigned paramCount() const { return static_cast<unsigned>(names_.size()); }
    bool hasParam(std::string_view name) const { return findParam(name).has_value(); }

    Query& set(Param p, std::nullptr_t) { return setNull(p); }
    Query& set(Param p, std::int64_t v);
    Query& set(Param p, int v) { return set(p, static_cast<std::int64_t>(v)); }
    Query& set(Param p, double v);
    Query& set(Param p, bool v);
    Query& set(Param p, std::string_view v);  // reuses the previous row's text buffer
    Query& set(Param p, const char* v) { return set(p, std::string_view(v)); }
    Query& set(Param p, const std::string& v) { return set(p, std::string_view(v)); }
    Query& set(Param p, Currency v);
    Query& set(Param p, Date v);
    Query& set(Param p, Time v);
    Query& set(Param p, Timestamp v);
    template <class T>
    Query& set(Param p, const std::optional<T>& v) {
        return v ? set(p, *v) : setNull(p);
    }
    Query& setNull(Param p);
    Query& setValue(Param p, Value v);

    template <class T>
    Query& set(std::string_view name, T&& v) {
        return set(param(name), std::forward<T>(v));
    }
    Query& setNull(std::string_view name) { return setNull(param(name)); }
    Query& setValue(std::string_view name, Value v);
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
    std::optional<unsigned> findParam(std::string_view name) const;
    Value& valueSlot(Param p);
    Slot wantedSlot(unsigned position) const;
    void bindInput(Firebird::ThrowStatusWrapper& st);
    void writeBlob(Firebird::ThrowStatusWrapper& st, std::string_view text, unsigned char* quad);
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
    std::vector<std::string> positions_;   // name of each "?"
    std::vector<unsigned> positionValue_;  // values_ index of each "?"
    std::vector<std::string> names_;       // upper-case name of each values_ entry
    std::vector<Value> values_;
    mutable unsigned nextParam_ = 0;  // where param() starts looking: after the last hit

    Firebird::IStatement* statement_ = nullptr;
    Firebird::IResultSet* cursor_ = nullptr;
    unsigned statementType_ = 0;
    bool hasCursor_ = false;

    Firebird::IMessageMetadata* describedInput_ = nullptr;
    Firebird::IMessageMetadata* inputMeta_ = nullptr;  // built for the current slot layout
    std::vector<Slot> describedSlots_;
    std::vector<Slot> slots_;
    std::vector<Slot> wantedSlots_;  // scratch of bindInput, kept to spare an allocation per row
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
