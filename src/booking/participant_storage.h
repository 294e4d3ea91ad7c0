#pragma once

// Finds again or creates the rows that an order line refers to before it is written as a
// reservation: persons (teilnehmer), their organisations (firma), meeting points (treffpunkt)
// and instructors (skilehrer), and ties the persons of one booking together.
//
// Every write runs in a short transaction of its own and commits at once, so an id handed
// out stays valid whatever happens later to the line that asked for it; the lookups share one
// read-only read-committed transaction, which sees each of those commits. The statements are
// prepared on first use and reused for every later call: one storage object lives for a whole
// import and serves all of its lines.
//
// A source that converts a booking at a time may open a Booking instead: from then on every
// write and every lookup of the storage runs in one transaction, committed once when the
// booking's conversion is done (a commit is the dearest part of storing a person, and a
// booking writes several). The lookups run in it too, so that they see the rows the booking
// wrote before (the customer who is also a participant, a meeting point two items name). The
// ids it hands out are valid only once Commit says so: the caller keeps the booking's lines
// back until then and drops them when it fails, so no line refers to a row that was rolled
// back. Outside a Booking everything works as above.
//
// Writes (participant insert and update, organisation, meeting point and instructor inserts)
// catch their errors, note them in the error log and give 0, so the caller can still write
// the line without that id; inside a Booking such an error makes the whole booking fail
// instead (see Booking). Plain lookups let their errors through: a database that cannot
// answer a question must stop the import instead of creating duplicates. A person's write
// waits only a few seconds for a row that another transaction holds, also inside a Booking.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "booking/order_records.h"

namespace ov {

class Tdm_data;
namespace db {
class Connection;
class Query;
class Transaction;
}  // namespace db

// Splits an instructor's full name at single blanks: the first word is the first name, the
// others (each after one blank) the last name; the record's setters trim and cut both.
void ProcessSlName(TPlatformInstructor& AInstructor, std::string_view AName);

class ParticipantStorage {
public:
    // Works on `connection`, or on the data module's main connection, which must be open
    // while the storage is used. It shows nothing itself: what went wrong is logged and kept
    // for TakeFailures.
    explicit ParticipantStorage(Tdm_data& dm, db::Connection* connection = nullptr);
    ~ParticipantStorage();
    ParticipantStorage(const ParticipantStorage&) = delete;
    ParticipantStorage& operator=(const ParticipantStorage&) = delete;

    // ---- persons ----
    // Updates the matching row or inserts a new one; the row id, 0 when the write failed.
    std::int32_t Save(const TCustomer& ACustomer);
    // Save, and the person put into the group as SetParticipantGroup does, in one transaction:
    // a commit is the dearest part of storing a person. When that fails, both steps are tried
    // again one after the other, so a failing group assignment costs a failure, not the person.
    std::int32_t SaveInGroup(const TCustomer& ACustomer, std::int32_t AGroupId,
                             std::int32_t AMainParticipantId);
    // SaveInGroup (Save for a group of 0) with the match already looked up; 0 for none. The
    // match is inserted anew only when its row has gone since (the update touched no row).
    // Any other failure of the update (a row another transaction holds beyond a few seconds,
    // a trigger that refuses) gives 0 and leaves the stored person as it was: the line is
    // then written without that person, never with a second one.
    std::int32_t SaveMatch(const TCustomer& ACustomer, std::int32_t AFound, std::int32_t AGroupId,
                           std::int32_t AMainParticipantId);
    // The first rule that applies decides:
    //   1. names and birthday: same last name, first name and birthday;
    //   2. names, no birthday, street, postcode and city: same names and the same address;
    //   3. names, no birthday, incomplete address: same names, created during the last minute
    //      (the customer and a participant of one booking who are the same person), newest;
    //   4. a name missing: no match.
    // Values are compared exactly as the record holds them. 0 when nothing matches.
    std::int32_t FindParticipant(const TCustomer& ACustomer);
    std::int32_t InsertParticipant(const TCustomer& ACustomer);
    // Names and the advertising flag are always written; every other value only when the
    // record holds one, so an empty value never clears a stored one. The language profile is
    // left alone. Returns `AId`, or 0 when the write failed or no row has that id.
    std::int32_t UpdateParticipant(const TCustomer& ACustomer, std::int32_t AId);

    // ---- organisations ----
    // The organisation of the matching person when it has one, else the first organisation
    // of exactly that name, else a new organisation of that name. 0 for an empty name or when
    // the organisation could not be created.
    std::int32_t ResolveOrganisation(const TCustomer& ACustomer);
    // For TCustomer::SetOrganisationResolver; the storage must outlive the records using it.
    OrganisationResolver Resolver();

    // ---- booking groups and families ----
    std::int32_t NewGroupId();
    // Nothing unless both ids are greater than 0; the main participant only when greater
    // than 0. A failure is logged, kept for TakeFailures and otherwise ignored.
    void SetParticipantGroup(std::int32_t AParticipantId, std::int32_t AGroupId,
                             std::int32_t AMainParticipantId);
    // A new family id for the row; nothing for ids of 0 or less. Failures as above.
    void AssignFamilyId(std::int32_t AParticipantId);

    // ---- meeting points ----
    // The first meeting point of that name, created when missing; 0 for an empty name or
    // when it could not be created.
    std::int32_t GetMeetingPointId(std::string_view AName);
    std::int32_t InsertMeetingPoint(std::string_view AName);

    // ---- instructors ----
    // The first instructor of that first and last name, created (active) when missing; 0 for
    // an instructor without any name or when it could not be created.
    std::int32_t SaveInstructor(const TPlatformInstructor& AInstructor);
    std::int32_t FindInstructor(const TPlatformInstructor& AInstructor);
    std::int32_t InsertInstructor(const TPlatformInstructor& AInstructor);

    // The texts of the failures met since the last call, in order (the engine's message), for
    // the task to show as its warnings.
    std::vector<std::string> TakeFailures();

    // ---- one booking in one transaction ----
    // Opens the scope of one booking on `storage` (one at a time). Commit ends it; a scope
    // left without Commit (an exception while converting the booking) rolls back, so a
    // booking that was not finished leaves no row of its own behind.
    class Booking {
    public:
        explicit Booking(ParticipantStorage& storage);
        ~Booking();
        Booking(const Booking&) = delete;
        Booking& operator=(const Booking&) = delete;
        // Commits what the booking wrote; true when every write and the commit succeeded.
        // False when one of them failed: then nothing the booking wrote is kept (every id
        // handed out inside the scope is void), and a failure naming `AReference` is kept
        // for TakeFailures, so the source leaves the booking out and it comes again.
        bool Commit(std::string_view AReference);

    private:
        ParticipantStorage* storage_;
    };

private:
    struct Statements;

    // Save with the match already looked up.
    std::int32_t saveFound(const TCustomer& ACustomer, std::int32_t AFound);
    // The statements of a person's row and its group, executed without commit.
    std::int32_t executeSave(const TCustomer& ACustomer, std::int32_t AFound);
    std::int32_t executeInsert(const TCustomer& ACustomer);
    std::int32_t executeUpdate(const TCustomer& ACustomer, std::int32_t AId);
    void executeSetGroup(std::int32_t AParticipantId, std::int32_t AGroupId,
                         std::int32_t AMainParticipantId);

    // Runs a write and commits (inside a booking: leaves the commit to it); on error rolls
    // back, logs and gives 0.
    template <class F>
    std::int32_t guardedWrite(std::string_view what, db::Transaction& tx, F&& body);
    // A step whose failure costs a failure (TakeFailures), not the id: commits as above.
    template <class F>
    void guardedStep(std::string_view what, db::Query& q, F&& body);
    // Runs a lookup and ends it (see the .cpp); errors roll back and reach the caller.
    template <class F>
    auto lookup(db::Query& q, F&& body);
    // A write or lookup of the open booking failed: its transaction is rolled back at once
    // (which frees the rows it held) and the booking can only fail; its later writes are
    // skipped.
    void failBooking(const std::exception& e);
    bool bookingFailed() const;
    void noteFailure(std::string_view what, const std::exception& e);
    // The matching person's row id and organisation id.
    struct Match {
        std::int32_t id = 0;
        std::int32_t organisation = 0;
    };
    Match findMatch(const TCustomer& ACustomer);

    Tdm_data& dm_;
    db::Connection& connection_;
    std::unique_ptr<Statements> st_;
    std::vector<std::string> failures_;
    // The engine's message of the first failure inside the open booking.
    std::optional<std::string> bookingError_;
};

}  // namespace ov
