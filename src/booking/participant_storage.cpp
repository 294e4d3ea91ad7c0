#include "booking/participant_storage.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/datamod.h"
#include "core/db/error.h"
#include "core/db/query.h"
#include "core/text_functions.h"

namespace ov {

namespace {

// Column widths of the names the agent looks up by; a longer name is cut the same way for the
// lookup and the insert, so the row created for it is found again next time.
constexpr std::size_t kOrganisationNameWidth = 100;
constexpr std::size_t kMeetingPointNameWidth = 100;
constexpr std::size_t kSexWidth = 1;
// "[ " and " ]" around the profile text must still fit the column.
constexpr std::size_t kProfileTextWidth = 1000 - 4;
// How long a person's write waits for a row that another transaction holds (the school's
// program has the person open, a replication runs). The booking is written without the
// person after that; at the default 30 s every such person would stall the import.
constexpr int kPersonLockWaitSeconds = 3;

constexpr std::string_view kFindByBirthday =
    "SELECT FIRST 1 tn_id, firma FROM teilnehmer "
    "WHERE nname = :nname AND vname = :vname AND gebdat = :gebdat ORDER BY tn_id";
constexpr std::string_view kFindByAddress =
    "SELECT FIRST 1 tn_id, firma FROM teilnehmer "
    "WHERE nname = :nname AND vname = :vname AND adresse = :adresse AND plz = :plz "
    "AND ort = :ort ORDER BY tn_id";
// The database's own time, because it also sets cre_date_time.
constexpr std::string_view kFindRecent =
    "SELECT FIRST 1 tn_id, firma FROM teilnehmer "
    "WHERE nname = :nname AND vname = :vname "
    "AND cre_date_time >= DATEADD(-1 MINUTE TO CURRENT_TIMESTAMP) ORDER BY tn_id DESC";
constexpr std::string_view kInsertParticipant =
    "INSERT INTO teilnehmer (nname, vname, sex, gebdat, adresse, plz, ort, staatencode, "
    "telefon, tel_mobil, unterkunft, email, titel, werbung, firma, tax_number, gewicht, "
    "groesse, schuhgroesse, profilkey, profilstr) "
    "VALUES (:nname, :vname, :sex, :gebdat, :adresse, :plz, :ort, :staatencode, :telefon, "
    ":tel_mobil, :unterkunft, :email, :titel, :werbung, :firma, :tax_number, :gewicht, "
    ":groesse, :schuhgroesse, :profilkey, :profilstr) RETURNING tn_id";
// NULL keeps the stored value: one prepared statement serves every combination of given and
// missing values.
constexpr std::string_view kUpdateParticipant =
    "UPDATE teilnehmer SET nname = :nname, vname = :vname, werbung = :werbung, "
    "gebdat = COALESCE(:gebdat, gebdat), adresse = COALESCE(:adresse, adresse), "
    "plz = COALESCE(:plz, plz), ort = COALESCE(:ort, ort), "
    "staatencode = COALESCE(:staatencode, staatencode), "
    "telefon = COALESCE(:telefon, telefon), tel_mobil = COALESCE(:tel_mobil, tel_mobil), "
    "unterkunft = COALESCE(:unterkunft, unterkunft), email = COALESCE(:email, email), "
    "titel = COALESCE(:titel, titel), sex = COALESCE(:sex, sex), "
    "firma = COALESCE(:firma, firma), tax_number = COALESCE(:tax_number, tax_number), "
    "gewicht = COALESCE(:gewicht, gewicht), groesse = COALESCE(:groesse, groesse), "
    "schuhgroesse = COALESCE(:schuhgroesse, schuhgroesse) "
    "WHERE (tn_id = :tn_id)";
constexpr std::string_view kFindOrganisation =
    "SELECT FIRST 1 f_id FROM firma WHERE name = :name ORDER BY f_id";
constexpr std::string_view kGetFId = "EXECUTE PROCEDURE get_f_id";
constexpr std::string_view kInsertOrganisation =
    "INSERT INTO firma (name) VALUES (:name) RETURNING f_id";
constexpr std::string_view kNewGroupId = "SELECT GEN_ID(gen_group_id, 1) FROM rdb$database";
constexpr std::string_view kSetGroup =
    "UPDATE teilnehmer SET gruppen_id = :gruppen_id, "
    "haupt_tn_id = COALESCE(:haupt_tn_id, haupt_tn_id) WHERE tn_id = :tn_id";
constexpr std::string_view kSetFamily =
    "UPDATE teilnehmer SET fam_id = GEN_ID(gen_fam_id, 1) WHERE tn_id = :tn_id";
constexpr std::string_view kFindMeetingPoint =
    "SELECT FIRST 1 tp_id FROM treffpunkt WHERE name = :name ORDER BY tp_id";
constexpr std::string_view kInsertMeetingPoint =
    "INSERT INTO treffpunkt (name, ordnung) VALUES (:name, 0) RETURNING tp_id";
constexpr std::string_view kFindInstructor =
    "SELECT FIRST 1 sl_id FROM skilehrer WHERE vname || ' ' || nname = :full_name "
    "ORDER BY sl_id";
constexpr std::string_view kInsertInstructor =
    "INSERT INTO skilehrer (nname, vname, aktiv) VALUES (:nname, :vname, 1) RETURNING sl_id";

std::optional<std::string> NullIfEmpty(const std::string& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

// Weight and height in whole units; a value that is not given, or one no column could hold,
// is NULL rather than a reason to lose the whole person.
std::optional<std::int64_t> WholeOrNull(double value) {
    if (!(value > 0) || !std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::floor(value);
    if (whole > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::optional<double> ShoeSizeOrNull(double value) {
    constexpr double kColumnLimit = 10000;  // NUMERIC(6,2)
    if (!(value > 0) || !(value < kColumnLimit)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> IdOrNull(std::int32_t id) {
    if (id <= 0) {
        return std::nullopt;
    }
    return id;
}

// For the statements that outlive a failed call: their transaction is not destroyed with the
// call, so it is ended here (rollback never throws).
void RollbackQuietly(db::Transaction& tx) noexcept {
    tx.rollback();
}

void RollbackQuietly(db::Query& q) noexcept {
    RollbackQuietly(q.transaction());
}

// The error log's line for a write that failed. The two causes the school can act on are
// named: a row held by another transaction (the person open in the school's program) and a
// unique key of the school's own database that refuses a second such row.
std::string WriteFailure(std::string_view what, const std::exception& e) {
    std::string line(what);
    if (const auto* dbError = dynamic_cast<const db::Error*>(&e)) {
        if (dbError->isLockConflict()) {
            line += ": the row is held by another transaction";
        } else if (dbError->isUniqueViolation()) {
            line += ": a unique key refused the row";
        }
    }
    return line + ": " + e.what();
}

std::int32_t FirstId(db::Query& q) {
    q.open();
    return q.eof() ? 0 : q.field(0u).asInt();
}

}  // namespace

void ProcessSlName(TPlatformInstructor& AInstructor, std::string_view AName) {
    // Blanks around the name would make empty words and cost the first name.
    TStrArray words;
    Explode(words, " ", Trim(AName));
    std::string lastName;
    for (std::size_t i = 1; i < words.size(); ++i) {
        lastName += ' ';
        lastName += words[i];
    }
    AInstructor.SetFirstName(words.empty() ? std::string_view() : std::string_view(words[0]));
    AInstructor.SetLastName(lastName);
}

struct ParticipantStorage::Statements {
    explicit Statements(db::Connection& c)
        : conn(c),
          lookups(c, db::TxOptions{.readOnly = true}),
          persons(c, db::TxOptions{.lockTimeoutSeconds = kPersonLockWaitSeconds}) {}

    // The statements besides a person's own writes, once for use outside a booking and once
    // inside one (on `persons`): a query is bound to its transaction. A source uses one kind
    // or the other, so each statement is still prepared once per import.
    struct Slots {
        std::unique_ptr<db::Query> findByBirthday, findByAddress, findRecent, findOrganisation,
            getFId, insertOrganisation, newGroupId, setFamily, findMeetingPoint, insertMeetingPoint,
            findInstructor, insertInstructor;
    };
    using Slot = std::unique_ptr<db::Query> Slots::*;

    // Outside a booking, lookups only read: they share one read-only read-committed
    // transaction, which sees every commit at once, holds no record versions back and costs no
    // transaction per lookup (a transaction start is a page write; an import makes thousands
    // of lookups), and writes run in transactions of their own and commit at once. Inside a
    // booking both run in the booking's transaction, `persons`: it waits only briefly for a
    // row another transaction holds, and its lookups see what the booking wrote before.
    db::Query& get(Slot slot, std::string_view sql, bool readOnly = false) {
        std::unique_ptr<db::Query>& q = (inBooking ? booking : own).*slot;
        if (!q) {
            if (inBooking) {
                q = std::make_unique<db::Query>(persons);
            } else {
                q = readOnly ? std::make_unique<db::Query>(lookups)
                             : std::make_unique<db::Query>(conn, db::TxOptions{});
            }
            q->setSql(sql);
        }
        return *q;
    }
    // The writes of a person's row and its group share a transaction, so SaveInGroup can
    // commit them together; each of them alone still commits at once. It waits only briefly
    // for a row another transaction holds.
    db::Query& getPersonWrite(std::unique_ptr<db::Query>& slot, std::string_view sql) {
        if (!slot) {
            slot = std::make_unique<db::Query>(persons);
            slot->setSql(sql);
        }
        return *slot;
    }

    db::Connection& conn;
    // Before the queries that use them, so they outlive them.
    db::Transaction lookups;
    db::Transaction persons;
    std::unique_ptr<db::Query> insertParticipant, updateParticipant, setGroup;
    Slots own;
    Slots booking;
    bool inBooking = false;
};

ParticipantStorage::ParticipantStorage(Tdm_data& dm, db::Connection* connection)
    : dm_(dm),
      connection_(connection != nullptr ? *connection : dm.ib_db),
      st_(std::make_unique<Statements>(connection_)) {}

ParticipantStorage::~ParticipantStorage() = default;

template <class F>
std::int32_t ParticipantStorage::guardedWrite(std::string_view what, db::Transaction& tx,
                                              F&& body) {
    if (bookingFailed()) {
        return 0;
    }
    try {
        const std::int32_t id = std::forward<F>(body)();
        if (!st_->inBooking) {
            tx.commit();
        }
        return id;
    } catch (const std::exception& e) {
        RollbackQuietly(tx);
        dm_.LogException(WriteFailure(what, e));
        if (st_->inBooking) {
            failBooking(e);
        }
        return 0;
    }
}

// A read-only lookup closes its cursor and leaves the shared read-only transaction open for
// the next one; inside a booking it leaves the booking's transaction open; any other commits.
// An error inside a booking makes the booking fail: its transaction is gone with the rollback.
template <class F>
auto ParticipantStorage::lookup(db::Query& q, F&& body) {
    try {
        auto result = std::forward<F>(body)();
        if (q.transaction().options().readOnly || st_->inBooking) {
            q.close();
        } else {
            q.transaction().commit();
        }
        return result;
    } catch (const std::exception& e) {
        RollbackQuietly(q);
        if (st_->inBooking) {
            failBooking(e);
        }
        throw;
    }
}

template <class F>
void ParticipantStorage::guardedStep(std::string_view what, db::Query& q, F&& body) {
    if (bookingFailed()) {
        return;
    }
    try {
        std::forward<F>(body)();
        if (!st_->inBooking) {
            q.transaction().commit();
        }
    } catch (const std::exception& e) {
        // A group or family that cannot be set costs a warning, not the booking: inside a
        // booking the engine has undone the failed statement alone, and the persons stored
        // so far stay in the booking's transaction.
        if (!st_->inBooking) {
            RollbackQuietly(q);
        }
        noteFailure(what, e);
    }
}

void ParticipantStorage::failBooking(const std::exception& e) {
    RollbackQuietly(st_->persons);
    if (!bookingError_) {
        bookingError_ = e.what();
    }
}

bool ParticipantStorage::bookingFailed() const {
    return st_->inBooking && bookingError_.has_value();
}

void ParticipantStorage::noteFailure(std::string_view what, const std::exception& e) {
    dm_.LogException(std::string(what) + ": " + e.what());
    failures_.emplace_back(e.what());
}

std::vector<std::string> ParticipantStorage::TakeFailures() {
    return std::exchange(failures_, {});
}

// ---- one booking in one transaction ----

ParticipantStorage::Booking::Booking(ParticipantStorage& storage) : storage_(&storage) {
    if (storage.st_->inBooking) {
        throw std::logic_error("ParticipantStorage: a booking is already open");
    }
    // What an earlier call left open must not become part of the booking.
    RollbackQuietly(storage.st_->persons);
    storage.st_->inBooking = true;
    storage.bookingError_.reset();
}

ParticipantStorage::Booking::~Booking() {
    if (storage_ != nullptr) {
        RollbackQuietly(storage_->st_->persons);
        storage_->st_->inBooking = false;
    }
}

bool ParticipantStorage::Booking::Commit(std::string_view AReference) {
    if (storage_ == nullptr) {
        throw std::logic_error("ParticipantStorage: the booking is already ended");
    }
    ParticipantStorage& s = *std::exchange(storage_, nullptr);
    s.st_->inBooking = false;
    if (!s.bookingError_) {
        try {
            s.st_->persons.commit();
            return true;
        } catch (const std::exception& e) {
            RollbackQuietly(s.st_->persons);
            s.dm_.LogException(WriteFailure("CommitBooking", e));
            s.bookingError_ = e.what();
        }
    } else {
        RollbackQuietly(s.st_->persons);
    }
    std::string text = "Buchung ";
    text.append(AReference)
        .append(
            ": die Personen der Buchung konnten nicht gespeichert werden, die Buchung wird "
            "beim nächsten Abruf erneut übernommen.\r\n")
        .append(*std::exchange(s.bookingError_, std::nullopt));
    s.dm_.LogException(text);
    s.failures_.push_back(std::move(text));
    return false;
}

// ---- persons ----

std::int32_t ParticipantStorage::Save(const TCustomer& ACustomer) {
    return saveFound(ACustomer, FindParticipant(ACustomer));
}

std::int32_t ParticipantStorage::saveFound(const TCustomer& ACustomer, std::int32_t AFound) {
    return guardedWrite("SaveParticipant", st_->persons,
                        [&] { return executeSave(ACustomer, AFound); });
}

std::int32_t ParticipantStorage::executeSave(const TCustomer& ACustomer, std::int32_t AFound) {
    if (AFound > 0) {
        const std::int32_t updated = executeUpdate(ACustomer, AFound);
        if (updated > 0) {
            return updated;
        }
    }
    // No match, or the matched row vanished before the update: the person must not be lost.
    // A failed update has thrown before this; inserting then would make a second person.
    return executeInsert(ACustomer);
}

std::int32_t ParticipantStorage::SaveInGroup(const TCustomer& ACustomer, std::int32_t AGroupId,
                                             std::int32_t AMainParticipantId) {
    return SaveMatch(ACustomer, FindParticipant(ACustomer), AGroupId, AMainParticipantId);
}

std::int32_t ParticipantStorage::SaveMatch(const TCustomer& ACustomer, std::int32_t AFound,
                                           std::int32_t AGroupId, std::int32_t AMainParticipantId) {
    if (st_->inBooking) {
        // Inside a booking the group is one more statement of the booking's transaction; a
        // refused group is a warning there too (SetParticipantGroup), a refused person fails
        // the booking.
        const std::int32_t id = guardedWrite("SaveParticipant", st_->persons,
                                             [&] { return executeSave(ACustomer, AFound); });
        SetParticipantGroup(id, AGroupId, AMainParticipantId);
        return id;
    }
    if (AGroupId <= 0) {
        return guardedWrite("SaveParticipant", st_->persons,
                            [&] { return executeSave(ACustomer, AFound); });
    }
    db::Transaction& tx = st_->persons;
    std::int32_t id = 0;
    try {
        id = executeSave(ACustomer, AFound);
    } catch (const std::exception& e) {
        // Trying the person again one step at a time would only wait for the same lock or
        // meet the same refusal.
        RollbackQuietly(tx);
        dm_.LogException(WriteFailure("SaveParticipant", e));
        return 0;
    }
    try {
        executeSetGroup(id, AGroupId, AMainParticipantId);
        tx.commit();
        return id;
    } catch (const std::exception&) {
        // Tried again below one step at a time; those steps report what fails.
        RollbackQuietly(tx);
    }
    id = saveFound(ACustomer, AFound);
    SetParticipantGroup(id, AGroupId, AMainParticipantId);
    return id;
}

std::int32_t ParticipantStorage::FindParticipant(const TCustomer& ACustomer) {
    return findMatch(ACustomer).id;
}

ParticipantStorage::Match ParticipantStorage::findMatch(const TCustomer& c) {
    if (c.LastName().empty() || c.FirstName().empty()) {
        return {};
    }
    db::Query* q = nullptr;
    if (c.Birthday()) {
        q = &st_->get(&Statements::Slots::findByBirthday, kFindByBirthday, true);
        q->set("gebdat", *c.Birthday());
    } else if (!c.Street().empty() && !c.Zip().empty() && !c.City().empty()) {
        q = &st_->get(&Statements::Slots::findByAddress, kFindByAddress, true);
        q->set("adresse", c.Street()).set("plz", c.Zip()).set("ort", c.City());
    } else {
        q = &st_->get(&Statements::Slots::findRecent, kFindRecent, true);
    }
    q->set("nname", c.LastName()).set("vname", c.FirstName());
    return lookup(*q, [q] {
        q->open();
        Match m;
        if (!q->eof()) {
            m.id = q->field(0u).asInt();
            m.organisation = q->field(1u).asInt();
        }
        return m;
    });
}

std::int32_t ParticipantStorage::InsertParticipant(const TCustomer& c) {
    db::Query& q = st_->getPersonWrite(st_->insertParticipant, kInsertParticipant);
    return guardedWrite("InsertParticipant", q.transaction(), [&] { return executeInsert(c); });
}

std::int32_t ParticipantStorage::executeInsert(const TCustomer& c) {
    db::Query& q = st_->getPersonWrite(st_->insertParticipant, kInsertParticipant);
    q.set("nname", c.LastName())
        .set("vname", c.FirstName())
        .set("sex", CutText(c.Sex(), kSexWidth))
        .set("gebdat", c.Birthday())
        .set("adresse", c.Street())
        .set("plz", c.Zip())
        .set("ort", c.City())
        .set("staatencode", NullIfEmpty(c.Country()))
        .set("telefon", c.Phone())
        .set("tel_mobil", c.Mobile())
        .set("unterkunft", c.Accommodation())
        .set("email", c.EMail())
        .set("titel", c.Title())
        .set("werbung", c.Werbung() ? 1 : 0)
        .set("firma", IdOrNull(c.CustomerOrganisationID()))
        .set("tax_number", NullIfEmpty(c.TaxNumber()))
        .set("gewicht", WholeOrNull(c.Weight()))
        .set("groesse", WholeOrNull(c.Height()))
        .set("schuhgroesse", ShoeSizeOrNull(c.ShoeSize()));
    if (c.LangProfilKey() > 0) {
        q.set("profilkey", "$" + std::to_string(c.LangProfilKey()) + "$");
        q.set("profilstr", "[ " + CutText(Trim(c.LangProfilStr()), kProfileTextWidth) + " ]");
    } else {
        q.setNull("profilkey").setNull("profilstr");
    }
    q.execute();
    return q.field(0u).asInt();
}

std::int32_t ParticipantStorage::UpdateParticipant(const TCustomer& c, std::int32_t AId) {
    db::Query& q = st_->getPersonWrite(st_->updateParticipant, kUpdateParticipant);
    return guardedWrite("UpdateParticipant", q.transaction(),
                        [&] { return executeUpdate(c, AId); });
}

std::int32_t ParticipantStorage::executeUpdate(const TCustomer& c, std::int32_t AId) {
    db::Query& q = st_->getPersonWrite(st_->updateParticipant, kUpdateParticipant);
    q.set("tn_id", AId)
        .set("nname", c.LastName())
        .set("vname", c.FirstName())
        .set("werbung", c.Werbung() ? 1 : 0)
        .set("gebdat", c.Birthday())
        .set("adresse", NullIfEmpty(c.Street()))
        .set("plz", NullIfEmpty(c.Zip()))
        .set("ort", NullIfEmpty(c.City()))
        .set("staatencode", NullIfEmpty(c.Country()))
        .set("telefon", NullIfEmpty(c.Phone()))
        .set("tel_mobil", NullIfEmpty(c.Mobile()))
        .set("unterkunft", NullIfEmpty(c.Accommodation()))
        .set("email", NullIfEmpty(c.EMail()))
        .set("titel", NullIfEmpty(c.Title()))
        .set("sex", NullIfEmpty(CutText(c.Sex(), kSexWidth)))
        .set("firma", IdOrNull(c.CustomerOrganisationID()))
        .set("tax_number", NullIfEmpty(c.TaxNumber()))
        .set("gewicht", WholeOrNull(c.Weight()))
        .set("groesse", WholeOrNull(c.Height()))
        .set("schuhgroesse", ShoeSizeOrNull(c.ShoeSize()));
    q.execute();
    return q.rowsAffected() > 0 ? AId : 0;
}

// ---- organisations ----

std::int32_t ParticipantStorage::ResolveOrganisation(const TCustomer& ACustomer) {
    if (ACustomer.CustomerOrganisationName().empty()) {
        return 0;
    }
    const std::string name = CutText(ACustomer.CustomerOrganisationName(), kOrganisationNameWidth);
    try {
        const Match m = findMatch(ACustomer);
        if (m.organisation >= 1) {
            return m.organisation;
        }
    } catch (const std::exception& e) {
        dm_.LogException(std::string("ResolveOrganisation: ") + e.what());
    }
    try {
        db::Query& q = st_->get(&Statements::Slots::findOrganisation, kFindOrganisation, true);
        q.set("name", name);
        const std::int32_t id = lookup(q, [&q] { return FirstId(q); });
        if (id > 0) {
            return id;
        }
    } catch (const std::exception& e) {
        dm_.LogException(std::string("ResolveOrganisation: ") + e.what());
    }
    db::Query& procedure = st_->get(&Statements::Slots::getFId, kGetFId);
    lookup(procedure, [&procedure] {
        procedure.execute();
        return 0;
    });
    // The new row's id is taken at once: otherwise the first booking that names a new
    // organisation would store its person without it.
    db::Query& q = st_->get(&Statements::Slots::insertOrganisation, kInsertOrganisation);
    return guardedWrite("ResolveOrganisation", q.transaction(), [&q, &name] {
        q.set("name", name);
        q.execute();
        return q.field(0u).asInt();
    });
}

OrganisationResolver ParticipantStorage::Resolver() {
    return [this](const TCustomer& c) { return ResolveOrganisation(c); };
}

// ---- booking groups and families ----

std::int32_t ParticipantStorage::NewGroupId() {
    // Generators stand outside transactions: a read-only one can draw the next value.
    db::Query& q = st_->get(&Statements::Slots::newGroupId, kNewGroupId, true);
    return lookup(q, [&q] { return FirstId(q); });
}

void ParticipantStorage::SetParticipantGroup(std::int32_t AParticipantId, std::int32_t AGroupId,
                                             std::int32_t AMainParticipantId) {
    if (AParticipantId <= 0 || AGroupId <= 0) {
        return;
    }
    db::Query& q = st_->getPersonWrite(st_->setGroup, kSetGroup);
    guardedStep("SetParticipantGroup", q,
                [&] { executeSetGroup(AParticipantId, AGroupId, AMainParticipantId); });
}

void ParticipantStorage::executeSetGroup(std::int32_t AParticipantId, std::int32_t AGroupId,
                                         std::int32_t AMainParticipantId) {
    if (AParticipantId <= 0 || AGroupId <= 0) {
        return;
    }
    db::Query& q = st_->getPersonWrite(st_->setGroup, kSetGroup);
    q.set("tn_id", AParticipantId)
        .set("gruppen_id", AGroupId)
        .set("haupt_tn_id", IdOrNull(AMainParticipantId));
    q.execute();
}

void ParticipantStorage::AssignFamilyId(std::int32_t AParticipantId) {
    if (AParticipantId <= 0) {
        return;
    }
    db::Query& q = st_->get(&Statements::Slots::setFamily, kSetFamily);
    guardedStep("AssignFamilyId", q, [&] {
        q.set("tn_id", AParticipantId);
        q.execute();
    });
}

// ---- meeting points ----

std::int32_t ParticipantStorage::GetMeetingPointId(std::string_view AName) {
    // An empty name names no place; creating one would give every such line a blank point.
    if (AName.empty()) {
        return 0;
    }
    db::Query& q = st_->get(&Statements::Slots::findMeetingPoint, kFindMeetingPoint, true);
    q.set("name", CutText(AName, kMeetingPointNameWidth));
    const std::int32_t id = lookup(q, [&q] { return FirstId(q); });
    return id > 0 ? id : InsertMeetingPoint(AName);
}

std::int32_t ParticipantStorage::InsertMeetingPoint(std::string_view AName) {
    db::Query& q = st_->get(&Statements::Slots::insertMeetingPoint, kInsertMeetingPoint);
    return guardedWrite("InsertMeetingPoint", q.transaction(), [&q, AName] {
        q.set("name", CutText(AName, kMeetingPointNameWidth));
        q.execute();
        return q.field(0u).asInt();
    });
}

// ---- instructors ----

std::int32_t ParticipantStorage::SaveInstructor(const TPlatformInstructor& AInstructor) {
    if (AInstructor.FirstName().empty() && AInstructor.LastName().empty()) {
        return 0;
    }
    const std::int32_t id = FindInstructor(AInstructor);
    return id > 0 ? id : InsertInstructor(AInstructor);
}

std::int32_t ParticipantStorage::FindInstructor(const TPlatformInstructor& AInstructor) {
    db::Query& q = st_->get(&Statements::Slots::findInstructor, kFindInstructor, true);
    q.set("full_name", AInstructor.FirstName() + " " + AInstructor.LastName());
    return lookup(q, [&q] { return FirstId(q); });
}

std::int32_t ParticipantStorage::InsertInstructor(const TPlatformInstructor& AInstructor) {
    db::Query& q = st_->get(&Statements::Slots::insertInstructor, kInsertInstructor);
    return guardedWrite("InsertInstructor", q.transaction(), [&q, &AInstructor] {
        q.set("nname", AInstructor.LastName()).set("vname", AInstructor.FirstName());
        q.execute();
        return q.field(0u).asInt();
    });
}

}  // namespace ov
