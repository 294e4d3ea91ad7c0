/*
 * Writes benchmark rows straight through the Firebird OO API, with no layer in between. makeRow
 * derives every column value from an id and a variant. RawDb owns the attachment, its status and
 * one reusable transaction buffer. rawWrite prepares the write statement once and checks its input
 * layout with describe and checkInputLayout. For each row, encodeRow fills one reused message
 * buffer, and the row is committed either alone or together with all the others.
 */
#pragma once

// The hand-written side of the benchmarks: the Firebird OO API as a careful program would use
// it, and the rows it writes. Both the database layer benchmark and the shop import benchmark
// measure their commit-per-row baseline with rawWrite, so the two baselines are the same code.

#include <firebird/Interface.h>
#include <ibase.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/types.h"

namespace ov::bench {

using Firebird::ThrowStatusWrapper;

// ---------------------------------------------------------------------------------------
// Test data: a deterministic function of id, so both sides write identical rows.

struct Row {
    int id = 0;
    std::int64_t big = 0;
    std::string name1, name2, name3;
    std::int64_t amount = 0;  // ten-thousandths, the NUMERIC(18,4) storage
    double ratio = 0;
    ov::db::Date day;
    ov::db::Timestamp stamp;
    std::optional<int> flag;  // NULL on every tenth row: both sides must handle NULLs
};

// Counts whole days from 2000-01-01 through the chrono calendar, so month lengths and leap years
// come out right; 70 gives 2000-03-11, since day 60 is March 1 in the leap year 2000.
inline ov::db::Date dateFromDays(long daysSince2000) {
    using namespace std::chrono;
    const year_month_day ymd{sys_days{year{2000} / January / 1} + days{daysSince2000}};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// `variant` changes every value, so that an update really rewrites the row.
inline Row makeRow(int id, int variant) {
    // Example id 10, variant 0: big 10000030, amount 123450 (12.345 as NUMERIC(18,4)), ratio 2.5,
    // day dateFromDays(70), time 10:00:10 with fraction 130, and no flag because 10 % 10 is 0.
    Row r;
    const long i = id;
    r.id = id;
    r.big = i * 1000003L + variant;
    r.name1 = "Teilnehmer " + std::to_string(id);
    r.name2 = "Müller-Lüdenscheidt " + std::to_string(i % 997 + variant);
    r.name3 = "Skischule Zoë, Kurs " + std::to_string(i % 53);
    // The modulus keeps the stored value below 10000 whole units, well inside NUMERIC(18,4).
    r.amount = (i * 12345L) % 100000000L + variant;
    r.ratio = static_cast<double>(i) * 0.25 + variant;
    r.day = dateFromDays((i * 7 + variant) % 9000);
    r.stamp.date = dateFromDays((i * 3 + variant) % 9000);
    // The hour stays below 24, minute and second below 60, and the fraction below 10000, the
    // ten-thousandths of a second that encodeTime takes.
    r.stamp.time = {static_cast<int>(i % 24), static_cast<int>((i / 24) % 60),
                    static_cast<int>((i * 7) % 60), static_cast<int>((i * 13 + variant) % 10000)};
    // Id 0 counts as a tenth row too, so its flag is also NULL.
    if (id % 10 != 0) {
        r.flag = static_cast<int>((i + variant) % 1000);
    }
    return r;
}

// This order fixes the parameter positions: checkInputLayout's type table and encodeRow's
// in[0]..in[9] both index by it.
inline constexpr const char* kColumns[] = {"ID",     "BIG",   "NAME1",     "NAME2",      "NAME3",
                                           "AMOUNT", "RATIO", "START_DAY", "CREATED_AT", "FLAG"};
inline constexpr unsigned kColumnCount = std::size(kColumns);

inline std::string createTableSql(const std::string& table) {
    return "CREATE TABLE " + table +
           " (ID INTEGER NOT NULL PRIMARY KEY, BIG BIGINT,"
           " NAME1 VARCHAR(40) CHARACTER SET UTF8, NAME2 VARCHAR(40) CHARACTER SET UTF8,"
           " NAME3 VARCHAR(40) CHARACTER SET UTF8, AMOUNT NUMERIC(18,4), RATIO DOUBLE PRECISION,"
           " START_DAY DATE, CREATED_AT TIMESTAMP, FLAG SMALLINT)";
}

inline std::string columnList() {
    std::string s;
    for (unsigned i = 0; i < kColumnCount; ++i) {
        s += i == 0 ? "" : ", ";
        s += kColumns[i];
    }
    return s;
}

// The layer takes ":name" parameters, the raw API "?"; the engine sees the same text.
inline std::string writeSql(const std::string& table, bool upsert, bool named) {
    std::string values;
    for (unsigned i = 0; i < kColumnCount; ++i) {
        values += i == 0 ? "" : ", ";
        values += named ? ":" + std::string(kColumns[i]) : "?";
    }
    std::string sql = (upsert ? "UPDATE OR INSERT INTO " : "INSERT INTO ") + table + " (" +
                      columnList() + ") VALUES (" + values + ")";
    return upsert ? sql + " MATCHING (ID)" : sql;
}

// ---------------------------------------------------------------------------------------
// Raw side: the Firebird OO API as a careful hand-written program would use it.

template <class T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The members are initialised in declaration order, and st_ wraps status_, which is declared
// before it. Every call made through st_ throws FbException on failure.
class RawDb {
public:
    // `role`: the SQL role the attachment takes (none when empty).
    explicit RawDb(const std::string& path, const std::string& role = {})
        : master_(Firebird::fb_get_master_interface()),
          util_(master_->getUtilInterface()),
          status_(master_->getStatus()),
          st_(status_) {
        Firebird::IXpbBuilder* dpb =
            util_->getXpbBuilder(&st_, Firebird::IXpbBuilder::DPB, nullptr, 0);
        // The tag marks the path passed to attachDatabase as UTF-8.
        dpb->insertTag(&st_, isc_dpb_utf8_filename);
        dpb->insertString(&st_, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&st_, isc_dpb_lc_ctype, "UTF8");
        dpb->insertInt(&st_, isc_dpb_sql_dialect, 3);
        // Limits the attachment to the Engine12 provider.
        dpb->insertString(&st_, isc_dpb_config, "Providers = Engine12");
        if (!role.empty()) {
            dpb->insertString(&st_, isc_dpb_sql_role_name, role.c_str());
        }
        Firebird::IProvider* provider = master_->getDispatcher();
        att_ = provider->attachDatabase(&st_, path.c_str(), dpb->getBufferLength(&st_),
                                        dpb->getBuffer(&st_));
        provider->release();
        dpb->dispose();

        // The layer's default transaction, built once as a hand-written program would.
        Firebird::IXpbBuilder* tpb =
            util_->getXpbBuilder(&st_, Firebird::IXpbBuilder::TPB, nullptr, 0);
        // Read committed with record versions, waiting at most 30 seconds on a lock. The encoded
        // bytes are copied into tpb_, so begin never builds the buffer again.
        tpb->insertTag(&st_, isc_tpb_write);
        tpb->insertTag(&st_, isc_tpb_read_committed);
        tpb->insertTag(&st_, isc_tpb_rec_version);
        tpb->insertTag(&st_, isc_tpb_wait);
        tpb->insertInt(&st_, isc_tpb_lock_timeout, 30);
        const unsigned char* b = tpb->getBuffer(&st_);
        tpb_.assign(b, b + tpb->getBufferLength(&st_));
        tpb->dispose();
    }
    // If detach fails, only the reference is released. status_ is disposed last because st_
    // reports through it until then.
    ~RawDb() {
        if (att_ != nullptr) {
            try {
                att_->detach(&st_);
            } catch (const Firebird::FbException&) {
                att_->release();
            }
        }
        status_->dispose();
    }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    ThrowStatusWrapper* st() { return &st_; }
    Firebird::IUtil* util() const { return util_; }
    Firebird::IAttachment* att() const { return att_; }

    // Each call starts a new transaction with the stored parameters; the caller must commit it.
    Firebird::ITransaction* begin() {
        return att_->startTransaction(&st_, static_cast<unsigned>(tpb_.size()), tpb_.data());
    }

    void run(const std::string& sql) {
        Firebird::ITransaction* tra = begin();
        // Dialect 3, with no input or output messages, so this suits statements without parameters
        // or results, such as createTableSql.
        att_->execute(&st_, tra, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
        tra->commit(&st_);
    }

    // Rows of the table, read in a transaction of its own.
    long count(const std::string& table) {
        Firebird::ITransaction* tra = begin();
        const std::string sql = "SELECT COUNT(*) FROM " + table;
        Firebird::IStatement* stmt = att_->prepare(&st_, tra, 0, sql.c_str(), 3, 0);
        Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st_);
        std::vector<unsigned char> msg(meta->getMessageLength(&st_));
        stmt->execute(&st_, tra, nullptr, nullptr, meta, msg.data());
        // The output message has one column; COUNT(*) is read as a 64-bit integer at that column's
        // offset.
        const auto n = load<ISC_INT64>(msg.data() + meta->getOffset(&st_, 0));
        meta->release();
        stmt->free(&st_);
        tra->commit(&st_);
        return static_cast<long>(n);
    }

    std::string message(const Firebird::FbException& e) const {
        char buf[2048];
        util_->formatStatus(buf, sizeof buf, e.getStatus());
        return buf;
    }

private:
    Firebird::IMaster* master_;
    Firebird::IUtil* util_;
    Firebird::IStatus* status_;
    ThrowStatusWrapper st_;
    Firebird::IAttachment* att_ = nullptr;
    std::vector<unsigned char> tpb_;
};

// One parameter of the prepared statement: its type, its byte length, and where its value and its
// null indicator sit in the message.
struct RawSlot {
    unsigned type = 0, length = 0, offset = 0, nullOffset = 0;
    int scale = 0;
};

inline std::vector<RawSlot> describe(Firebird::IMessageMetadata* meta, ThrowStatusWrapper* st) {
    std::vector<RawSlot> slots(meta->getCount(st));
    for (unsigned i = 0; i < slots.size(); ++i) {
        // Clearing the lowest bit drops the nullable marker from the SQL type, so the comparisons
        // with plain SQL_* constants hold whether or not a column allows NULL.
        slots[i] = {meta->getType(st, i) & ~1u, meta->getLength(st, i), meta->getOffset(st, i),
                    meta->getNullOffset(st, i), meta->getScale(st, i)};
    }
    return slots;
}

// The raw writer fills the engine's own parameter layout; refuse to run on anything else
// rather than write garbage.
inline void checkInputLayout(const std::vector<RawSlot>& in) {
    static constexpr unsigned kTypes[] = {SQL_LONG,      SQL_INT64, SQL_VARYING, SQL_VARYING,
                                          SQL_VARYING,   SQL_INT64, SQL_DOUBLE,  SQL_TYPE_DATE,
                                          SQL_TIMESTAMP, SQL_SHORT};
    bool ok = in.size() == kColumnCount;
    for (unsigned i = 0; ok && i < kColumnCount; ++i) {
        // A VARCHAR(40) in UTF8 takes up to 4 bytes per character, so its buffer must hold at
        // least 160 bytes.
        ok = in[i].type == kTypes[i] && (in[i].type != SQL_VARYING || in[i].length >= 160);
    }
    // Parameter 5 is AMOUNT; scale -4 means the raw int64 counts ten-thousandths, the unit makeRow
    // uses.
    if (!ok || in[5].scale != -4) {
        throw std::runtime_error("unexpected parameter layout of the write statement");
    }
}

// The VARYING layout is a 2-byte length followed by the bytes. capacity is the byte length from
// the metadata, so the check counts bytes and not characters.
inline void putVarchar(unsigned char* p, unsigned capacity, const std::string& s) {
    if (s.size() > capacity) {
        throw std::runtime_error("text longer than its column");
    }
    store<ISC_USHORT>(p, static_cast<ISC_USHORT>(s.size()));
    std::memcpy(p + 2, s.data(), s.size());
}

inline ISC_DATE encodeDate(Firebird::IUtil* util, const ov::db::Date& d) {
    return util->encodeDate(static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                            static_cast<unsigned>(d.day));
}

inline void encodeRow(const Row& r, const std::vector<RawSlot>& in, unsigned char* msg,
                      Firebird::IUtil* util) {
    for (const RawSlot& s : in) {
        // The buffer is reused for every row, so all null indicators are cleared first. Otherwise
        // a NULL flag from an earlier row would stay set.
        store<ISC_SHORT>(msg + s.nullOffset, 0);
    }
    store<ISC_LONG>(msg + in[0].offset, r.id);
    store<ISC_INT64>(msg + in[1].offset, r.big);
    putVarchar(msg + in[2].offset, in[2].length, r.name1);
    putVarchar(msg + in[3].offset, in[3].length, r.name2);
    putVarchar(msg + in[4].offset, in[4].length, r.name3);
    store<ISC_INT64>(msg + in[5].offset, r.amount);
    store<double>(msg + in[6].offset, r.ratio);
    store<ISC_DATE>(msg + in[7].offset, encodeDate(util, r.day));
    const auto& t = r.stamp.time;
    // ISC_TIMESTAMP is a pair: the encoded date, then the time of day.
    const ISC_TIMESTAMP ts{
        encodeDate(util, r.stamp.date),
        util->encodeTime(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                         static_cast<unsigned>(t.second), static_cast<unsigned>(t.fraction))};
    store<ISC_TIMESTAMP>(msg + in[8].offset, ts);
    if (r.flag) {
        store<ISC_SHORT>(msg + in[9].offset, static_cast<ISC_SHORT>(*r.flag));
    } else {
        // For a NULL, only the indicator is set; the value bytes keep whatever the previous row
        // left there.
        store<ISC_SHORT>(msg + in[9].nullOffset, -1);
    }
}

// One prepared statement for all rows; either one transaction or a commit after each row.
template <class RowAt>
inline void rawWrite(RawDb& db, const std::string& sql, long count, RowAt&& rowAt,
                     bool commitEach) {
    ThrowStatusWrapper* st = db.st();
    Firebird::ITransaction* tra = db.begin();
    Firebird::IStatement* stmt = db.att()->prepare(st, tra, 0, sql.c_str(), 3,
                                                   Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    Firebird::IMessageMetadata* meta = stmt->getInputMetadata(st);
    const std::vector<RawSlot> in = describe(meta, st);
    checkInputLayout(in);
    std::vector<unsigned char> msg(meta->getMessageLength(st));
    for (long i = 0; i < count; ++i) {
        if (tra == nullptr) {
            tra = db.begin();
        }
        encodeRow(rowAt(i), in, msg.data(), db.util());
        stmt->execute(st, tra, meta, msg.data(), nullptr, nullptr);
        if (commitEach) {
            tra->commit(st);
            tra = nullptr;
        }
    }
    if (tra != nullptr) {
        tra->commit(st);
    }
    meta->release();
    stmt->free(st);
}

}  // namespace ov::bench
