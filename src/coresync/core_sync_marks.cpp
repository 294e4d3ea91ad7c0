// The marks store of the core synchronisation: OVCORE_TRACKING says which rows of a table went
// out and in which version, OVCORE_SETTLE holds the batches of marks that transactions running
// beside their export may have made stale until those have ended. Also the objects the store
// needs in the school database (its newer columns and tables, the update triggers) and the
// re-exports the service asks for, which drop marks.

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "core/db/database.h"
#include "core/db/script.h"
#include "core/db/sql_parse.h"
#include "core/embedded_text.h"
#include "coresync/core_sync_internal.h"

namespace ov {
namespace {

constexpr std::string_view kSettleScript = "schema/500_ovcore_settle.sql";
constexpr const char* kAddRowVersion = "ALTER TABLE OVCORE_TRACKING ADD ROW_VERSION BIGINT";

// A statement of a script on one line, for a log: its comment lines dropped, every run of
// white space one blank. The schema's scripts have no "--" inside their strings.
std::string OneLineSql(std::string_view sql) {
    std::string out;
    std::size_t i = 0;
    while (i < sql.size()) {
        const std::size_t end = std::min(sql.find('\n', i), sql.size());
        std::string_view line = sql.substr(i, end - i);
        line = line.substr(0, line.find("--"));
        for (const char c : std::string(line) + ' ') {
            if (std::isspace(static_cast<unsigned char>(c)) == 0) {
                if (c == ')' && !out.empty() && out.back() == ' ') {
                    out.pop_back();
                }
                out += c;
            } else if (!out.empty() && out.back() != ' ' && out.back() != '(') {
                out += ' ';
            }
        }
        i = end + 1;
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// "YYYY-MM-DD[THH:MM[:SS[.fff]]]" with an optional zone, which is ignored: the service's
// times are taken as they stand.
db::Timestamp ParseIsoAsUtc(std::string_view text) {
    std::string_view t = text;
    if (const auto zone = t.find_first_of("Zz+", 10); zone != std::string_view::npos) {
        t = t.substr(0, zone);
    } else if (t.size() > 19) {
        if (const auto minus = t.find('-', 19); minus != std::string_view::npos) {
            t = t.substr(0, minus);
        }
    }
    return db::Timestamp::parse(t);
}

// The oldest transaction still active in the database and the caller's own. The engine's
// figure may lag behind, never run ahead: every transaction numbered below it has ended.
struct TxState {
    std::int64_t oldestActive = 0;
    std::int64_t current = 0;
};

TxState ReadTxState(db::Transaction& tx) {
    db::Query q(tx, "SELECT MON$OLDEST_ACTIVE, CURRENT_TRANSACTION FROM MON$DATABASE");
    q.open();
    if (q.eof()) {
        throw std::runtime_error("MON$DATABASE is empty");
    }
    TxState state{q.field(0u).asInt64(), q.field(1u).asInt64()};
    q.close();
    return state;
}

// "a row of `table` whose key is the mark's ID and whose version is the one the mark holds",
// for a condition on the marks `wt`.
std::string MarkedVersionExists(const std::string& table, const std::string& key) {
    const std::string a = TableAlias(table);
    return "EXISTS (SELECT 1 FROM " + table + " " + a + " WHERE " + a + "." + key +
           " = wt.ID AND " + a + ".RDB$RECORD_VERSION = wt.ROW_VERSION)";
}

}  // namespace

std::string TableAlias(const std::string& table) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(table[0]))));
}

MarkWriter::MarkWriter(db::Transaction& tx, const std::string& table, const db::Timestamp& stamp,
                       bool withVersions)
    : block_(tx), single_(tx), withVersions_(withVersions) {
    const std::string insert =
        std::string("INSERT INTO OVCORE_TRACKING (TABLE_NAME, ID, EXPORT_TIMESTAMP") +
        (withVersions ? ", ROW_VERSION" : "") + ") VALUES ('" + table + "', ";
    const auto values = [&](const std::string& n) {
        return ":i" + n + ", :s" + (withVersions ? ", :v" + n : "") + ");";
    };
    std::string header = "EXECUTE BLOCK (s TIMESTAMP = :s";
    std::string body = "AS\nBEGIN\n";
    for (std::size_t i = 0; i < kBlock; ++i) {
        const std::string n = std::to_string(i);
        idNames_.push_back("i" + n);
        header += ", i" + n + " BIGINT = :i" + n;
        if (withVersions) {
            versionNames_.push_back("v" + n);
            header += ", v" + n + " BIGINT = :v" + n;
        }
        body += "  " + insert + values(n) + "\n";
    }
    block_.setSql(header + ")\n" + body + "END");
    block_.set("s", stamp);
    std::string single = insert + values("");
    single.pop_back();  // the terminator
    single_.setSql(single);
    single_.set("s", stamp);
}

void MarkWriter::add(db::Value id, db::Value version) {
    ids_[pending_] = std::move(id);
    versions_[pending_] = std::move(version);
    if (++pending_ == kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            block_.setValue(idNames_[i], std::move(ids_[i]));
            if (withVersions_) {
                block_.setValue(versionNames_[i], std::move(versions_[i]));
            }
        }
        block_.execute();
        pending_ = 0;
    }
}

void MarkWriter::finish() {
    for (std::size_t i = 0; i < pending_; ++i) {
        single_.setValue("i", std::move(ids_[i]));
        if (withVersions_) {
            single_.setValue("v", std::move(versions_[i]));
        }
        single_.execute();
    }
    pending_ = 0;
}

db::Timestamp MarkStamp(db::Connection& connection) {
    return db::SelectValue<db::Timestamp>(connection,
                                          "SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE", {});
}

void UnmarkChangedRows(db::Transaction& marks, const TOVCoreSyncTable& table,
                       const db::Timestamp& stamp) {
    db::Query unmark(marks,
                     "DELETE FROM OVCORE_TRACKING wt\n"
                     "WHERE wt.TABLE_NAME = '" +
                         table.FTable + "' AND wt.EXPORT_TIMESTAMP = :pStamp\n" + "AND NOT " +
                         MarkedVersionExists(table.FTable, table.FKey));
    unmark.set("pStamp", stamp);
    unmark.execute();
}

void AddSettleBatch(db::Transaction& marks, const TOVCoreSyncTable& table,
                    const db::Timestamp& stamp) {
    db::Query batch(marks,
                    "UPDATE OR INSERT INTO OVCORE_SETTLE (TABLE_NAME, EXPORT_TIMESTAMP, "
                    "KEY_NAME, SETTLE_TX) VALUES (:pTable, :pStamp, :pKey, NULL) "
                    "MATCHING (TABLE_NAME, EXPORT_TIMESTAMP)");
    batch.set("pTable", table.FTable).set("pStamp", stamp).set("pKey", table.FKey);
    batch.execute();
}

void RecordSettleTransaction(db::Transaction& tx, const std::string& table,
                             const db::Timestamp& stamp) {
    db::Query record(tx,
                     "UPDATE OVCORE_SETTLE SET SETTLE_TX = CURRENT_TRANSACTION "
                     "WHERE TABLE_NAME = :pTable AND EXPORT_TIMESTAMP = :pStamp");
    record.set("pTable", table).set("pStamp", stamp);
    record.execute();
}

// ---------------------------------------------------------------------------------------------

std::vector<std::int64_t> TOVCoreSyncSingle::DeleteFromTracking(
    const std::vector<TOVCoreReExportTableRec>& recs) {
    std::vector<std::int64_t> cleaned;
    if (recs.empty()) {
        return cleaned;
    }
    if (!FDBConnection) {
        Log("ERR", "DeleteFromTracking", "no database connection");
        return cleaned;
    }
    // One transaction per table: a table that fails keeps its marks, the others are cleaned.
    for (const auto& rec : recs) {
        try {
            db::Transaction tx(*FDBConnection);
            tx.start();
            const db::Timestamp from = rec.FromLastImport.empty()
                                           ? db::Timestamp{{1899, 1, 1}, {}}
                                           : ParseIsoAsUtc(rec.FromLastImport);
            db::Query marks(tx,
                            "DELETE FROM OVCORE_TRACKING WHERE TABLE_NAME = :pTableName AND "
                            "EXPORT_TIMESTAMP >= :pLastExport");
            marks.set("pTableName", rec.Table).set("pLastExport", from);
            marks.execute();
            if (FSettleTable) {
                // A batch whose marks are all gone has nothing left to check.
                db::Query batches(tx,
                                  "DELETE FROM OVCORE_SETTLE WHERE TABLE_NAME = :pTableName AND "
                                  "EXPORT_TIMESTAMP >= :pLastExport");
                batches.set("pTableName", rec.Table).set("pLastExport", from);
                batches.execute();
            }
            tx.commit();
            cleaned.push_back(rec.ReExportId);
        } catch (const std::exception& e) {
            Log("ERR", "DeleteFromTracking", e.what());
        }
    }
    return cleaned;
}

void TOVCoreSyncSingle::CreateUpdateTriggerIfMissing(const TOVCoreSyncTable& table) {
    if (!FDBConnection) {
        Log("ERR", "CreateUpdateTriggerIfMissing", "no database connection");
        return;
    }
    const std::string name = "UPD_" + db::upperAscii(table.FTable) + "_CORESYNC";
    try {
        db::Transaction tx(*FDBConnection);
        tx.start();
        bool exists = false;
        {
            db::Query q(tx,
                        "SELECT FIRST 1 1\nFROM RDB$TRIGGERS\n"
                        "WHERE UPPER(TRIM(RDB$TRIGGER_NAME)) = :pTriggerName");
            q.set("pTriggerName", name);
            q.open();
            exists = !q.eof();
            q.close();
        }
        if (!exists) {
            db::Query create(tx, "CREATE TRIGGER " + name + " FOR " + table.FTable +
                                     " ACTIVE AFTER UPDATE POSITION 0 AS\nBEGIN\n"
                                     "  DELETE FROM OVCORE_TRACKING WHERE TABLE_NAME = '" +
                                     table.FTable + "' AND ID = NEW." + table.FKey + ";\nEND");
            create.execute();
        }
        tx.commit();
        if (!exists) {
            Log("INFO", "CreateUpdateTriggerIfMissing",
                "Created trigger " + name + " for table " + table.FTable);
        }
    } catch (const std::exception& e) {
        Log("ERR", "CreateUpdateTriggerIfMissing", e.what());
    }
}

void TOVCoreSyncSingle::CreateTrackingObjectsIfMissing() {
    if (!FDBConnection) {
        return;  // every later step that needs the database says so
    }
    const auto exists = [this](std::string_view sql) {
        db::TxOptions options;
        options.readOnly = true;
        db::Transaction tx(*FDBConnection, options);
        tx.start();
        db::Query q(tx, sql);
        q.open();
        const bool found = !q.eof();
        q.close();
        tx.commit();
        return found;
    };
    std::string settleScript;
    for (const auto& script : embedded::schoolDatabaseScripts()) {
        if (script.name == kSettleScript) {
            settleScript = script.text;
        }
    }
    // Only the owner of OVCORE_TRACKING (or an administrator) may add the objects; the user of
    // an installation that was set up by hand often may not. Its rows are then marked the
    // older way, and an administrator learns what to run.
    std::vector<std::string> missing, statements;
    std::string reason;
    const auto cannotAdd = [&](std::string what, std::vector<std::string> sql, std::string why) {
        missing.push_back(std::move(what));
        statements.insert(statements.end(), sql.begin(), sql.end());
        if (reason.empty()) {
            reason = std::move(why);
        }
    };
    try {
        FRowVersions = exists(
            "SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
            "'OVCORE_TRACKING' AND RDB$FIELD_NAME = 'ROW_VERSION'");
        if (!FRowVersions) {
            try {
                db::RunSql(*FDBConnection, kAddRowVersion);
                FRowVersions = true;
                Log("INFO", "CreateTrackingObjectsIfMissing",
                    "Added column ROW_VERSION to OVCORE_TRACKING");
            } catch (const std::exception& e) {
                cannotAdd("column ROW_VERSION of OVCORE_TRACKING", {kAddRowVersion}, e.what());
            }
        }
        FSettleTable =
            exists("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'OVCORE_SETTLE'");
        if (!FSettleTable) {
            try {
                // The same definition as a new school database gets, grants included.
                db::Script create(*FDBConnection);
                create.setSql(settleScript);
                create.execute();
                FSettleTable = true;
                Log("INFO", "CreateTrackingObjectsIfMissing", "Created table OVCORE_SETTLE");
            } catch (const std::exception& e) {
                std::vector<std::string> sql;
                for (const auto& statement : db::splitScript(settleScript)) {
                    sql.push_back(OneLineSql(statement.sql));
                }
                cannotAdd("table OVCORE_SETTLE", std::move(sql), e.what());
            }
        }
    } catch (const std::exception& e) {
        // Unknown: the marks that work on every tracking table.
        FRowVersions = FSettleTable = false;
        Log("ERR", "CreateTrackingObjectsIfMissing", e.what());
        return;
    }
    if (missing.empty()) {
        return;
    }
    std::string line = "Missing ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        line += (i > 0 ? " and " : "") + missing[i];
    }
    line += ", which this user may not add (" + reason +
            "): a row changed while its export is marked may keep its mark, and that change "
            "goes out only with the row's next change.";
    line += " An administrator (the database owner or SYSDBA) must run:";
    for (const auto& sql : statements) {
        line += " " + sql + ";";
    }
    line += " COMMIT;";
    Log("ERR", "CreateTrackingObjectsIfMissing", line);
}

bool TOVCoreSyncSingle::SettleBatch(const MarkBatch& batch) {
    // These marks are committed: a trigger of the school's program may be deleting one of
    // them right now. The stale ones are found first, without taking a lock, and then
    // deleted one by one, so that the school's transactions can meet this one's deletes only
    // for a moment; if one holds such a mark, the check fails at once instead of waiting,
    // and a later run repeats it.
    db::TxOptions options;
    options.lockTimeoutSeconds = 0;
    try {
        db::Transaction tx(*FDBConnection, options);
        tx.start();
        const TxState state = ReadTxState(tx);
        // Without a recorded settle transaction this one serves: it started after the marks
        // were committed. A recorded one at or above this transaction's number comes from the
        // database before a restore from backup; the transactions it waited for are gone.
        const bool settled = batch.settleTx ? *batch.settleTx < state.oldestActive ||
                                                  *batch.settleTx >= state.current
                                            : state.oldestActive >= state.current;
        if (!settled) {
            if (!batch.settleTx) {
                RecordSettleTransaction(tx, batch.table, batch.stamp);
            }
            tx.commit();
            return false;
        }
        // Every transaction that could have missed the marks has ended and its changes are
        // visible: a mark whose row is no longer the version that was written is stale.
        std::vector<std::int64_t> stale;
        {
            db::Query q(tx,
                        "SELECT wt.ID FROM OVCORE_TRACKING wt\n"
                        "WHERE wt.TABLE_NAME = :pTable AND wt.EXPORT_TIMESTAMP = :pStamp\n"
                        "AND NOT " +
                            MarkedVersionExists(batch.table, batch.key));
            q.set("pTable", batch.table).set("pStamp", batch.stamp);
            for (q.open(); !q.eof(); q.next()) {
                stale.push_back(q.field(0u).asInt64());
            }
            q.close();
        }
        if (!stale.empty()) {
            db::Query unmark(tx,
                             "DELETE FROM OVCORE_TRACKING WHERE TABLE_NAME = :pTable AND ID = :pId "
                             "AND EXPORT_TIMESTAMP = :pStamp");
            unmark.set("pTable", batch.table).set("pStamp", batch.stamp);
            for (const std::int64_t id : stale) {
                unmark.set("pId", id);
                unmark.execute();
            }
        }
        db::Query done(tx,
                       "DELETE FROM OVCORE_SETTLE WHERE TABLE_NAME = :pTable AND "
                       "EXPORT_TIMESTAMP = :pStamp");
        done.set("pTable", batch.table).set("pStamp", batch.stamp);
        done.execute();
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        Log("ERR", "SettleMarks", e.what());
    }
    return false;
}

int TOVCoreSyncSingle::SettleMarks() {
    if (!FDBConnection) {
        Log("ERR", "SettleMarks", "no database connection");
        return 0;
    }
    if (!SettleChecks()) {
        return 0;  // CreateTrackingObjectsIfMissing said why
    }
    std::vector<MarkBatch> due;
    try {
        db::TxOptions readOnly;
        readOnly.readOnly = true;
        db::Transaction tx(*FDBConnection, readOnly);
        tx.start();
        // Read before the batches: a batch is due when every transaction below its settle
        // transaction had ended by then.
        const TxState state = ReadTxState(tx);
        db::Query q(tx,
                    "SELECT TABLE_NAME, KEY_NAME, EXPORT_TIMESTAMP, SETTLE_TX FROM OVCORE_SETTLE "
                    "ORDER BY EXPORT_TIMESTAMP");
        for (q.open(); !q.eof(); q.next()) {
            MarkBatch b{q.field(0u).asString(), q.field(1u).asString(), q.field(2u).asTimestamp(),
                        q.field(3u).get<std::int64_t>()};
            // Both names become part of SQL text.
            if (!db::isPlainIdentifier(b.table) || !db::isPlainIdentifier(b.key)) {
                Log("ERR", "SettleMarks",
                    "Skipped marks of table \"" + b.table + "\" with key \"" + b.key +
                        "\": not a plain SQL identifier");
                continue;
            }
            if (!b.settleTx || *b.settleTx < state.oldestActive || *b.settleTx >= state.current) {
                due.push_back(std::move(b));
            }
        }
        q.close();
        tx.commit();
    } catch (const std::exception& e) {
        Log("ERR", "SettleMarks", e.what());
        return 0;
    }
    int settled = 0;
    for (const auto& b : due) {
        if (Stopped()) {
            break;
        }
        settled += SettleBatch(b) ? 1 : 0;
    }
    return settled;
}

}  // namespace ov
