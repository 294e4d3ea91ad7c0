#pragma once

// The lookups and texts of the reservation writer (TOrdersOV::Save), open to every booking
// source, which writes through the same writer and needs some of them on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "booking/order_records.h"
#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/db/types.h"

namespace ov {

// The partner row of `AId` in a read transaction of its own; empty for ids below 1 and ids
// without a row.
TVermittler LoadVermittler(db::Connection& AConnection, std::int32_t AId);
// The same through `AQuery`, which holds kSelectVermittler: a loop over many bookings keeps
// one query. Each call commits what is open in the query's transaction and reads in its own.
inline constexpr const char* kSelectVermittler =
    "SELECT id, id_typ, typ FROM vermittler WHERE id = :id";
TVermittler ReadVermittler(db::Query& AQuery, std::int32_t AId);

// The booking key of a reservation as the reservation writer stores it: trimmed, "null" as
// empty, cut to the width of reservierung.uuid and reservierung.shopordercode. Whoever looks
// a reservation up by the key the source sent must cut it the same way, or an over-long key
// never finds its row.
inline constexpr std::size_t kReservationUuidWidth = 255;
inline constexpr std::size_t kShopOrderCodeWidth = 50;
std::string StoredReservationUuid(std::string_view AUUID);
std::string StoredShopOrderCode(std::string_view AShopOrderCode);

// Whether a reservation was taken over by the school (uebernommen = 1), for a loop over many
// lines: the statement is prepared once. The key is compared as the writer stored it.
class TakenOverCheck {
public:
    // Every check in a short transaction of its own on AConnection, so that it sees what the
    // school committed since the previous one; a transaction left open there is committed.
    explicit TakenOverCheck(db::Connection& AConnection);
    // Every check inside ATransaction, which the caller ends (the reservation writer's).
    explicit TakenOverCheck(db::Transaction& ATransaction);
    ~TakenOverCheck();
    TakenOverCheck(const TakenOverCheck&) = delete;
    TakenOverCheck& operator=(const TakenOverCheck&) = delete;

    bool operator()(std::string_view AUUID, std::int32_t AIdShop, std::string_view AShopOrderCode);

private:
    std::unique_ptr<db::Query> query_;
    bool ownTransaction_;
};

// A statement prepared on first use in ATransaction and then kept for the whole import;
// `APrepared` counts it.
db::Query& PrepareOnce(std::optional<db::Query>& AQuery, db::Transaction& ATransaction,
                       std::string_view ASql, int& APrepared);

// "Level: " + level, then (after CR LF when there is a level) "Sport: " + sport; both trimmed
// and "null" counts as nothing. Empty when neither is given.
std::string BuildLevelSportRemark(std::string_view ALevel, std::string_view ASport);

// The voucher description of a line as compact JSON (issued and used code, voucher type and,
// when the line has one, its product with the durations and amounts that are given), or
// nullopt when the line neither issues nor redeems a voucher.
std::optional<std::string> BuildCouponDescription(const TOrder& AOrder);

// The time of day as "hh:nn".
std::string FormatTimeOfDay(const db::Timestamp& ADateTime);

// The lookups, each statement prepared on first use and reused: one object serves a whole
// import. They run in the given transaction, so a line sees what earlier lines wrote.
class ReservationLookups {
public:
    explicit ReservationLookups(db::Transaction& ATransaction) : FTransaction(ATransaction) {}

    // Empty unless both ids are greater than 0; else the first profile key mapped to the
    // article and ability (and, for platform lines, the sport; a negative sport counts as 0).
    std::string GetProfileKey(std::int32_t AArticleId, std::int32_t AAbilityId, bool AIsPlatform,
                              std::int32_t ASportId);
    // The profile of a line: its skill key, without the sport when nothing is mapped for it,
    // followed by the participant's language category ("$12$" and 3 give "$12$3$").
    std::string ProfileKeyOf(const TOrder& AOrder);
    // The language-profile category of a language code; 0 when there is none.
    std::int32_t GetLanguageCategoryId(std::string_view ACode);
    // The course type a redeemed voucher is booked on when it was issued as a credit note
    // (the credit course type of FREMDSCHLUESSEL / GUTSCHRIFT).
    std::optional<std::int32_t> GetCouponCourseType(std::string_view ACouponCode);
    // True when the reservation of that key exists and has been taken over by the school; the
    // key is compared as the writer stores it (TakenOverCheck).
    bool IsTakenOver(std::string_view AUUID, std::int32_t AIdShop, std::string_view AShopOrderCode);
    // The usual length in days of a course type; 0 when it has none or does not exist.
    std::int32_t GetCourseDuration(std::int32_t ACourseTypeId);

    int StatementsPrepared() const { return FPrepared; }

private:
    db::Query& Prepared(std::optional<db::Query>& AQuery, std::string_view ASql);

    db::Transaction& FTransaction;
    std::optional<db::Query> FProfile, FPlatformProfile, FLanguage, FCoupon, FDuration;
    std::optional<TakenOverCheck> FTakenOver;
    int FPrepared = 0;
};

// GetCouponCourseType in a read transaction of its own: true and the course type when found.
bool GetCouponCourseType(db::Connection& AConnection, std::string_view ACouponCode,
                         std::int32_t& ACourseType);

}  // namespace ov
