#pragma once

// The lookups and texts of the reservation writer (TOrdersOV::Save), open for the platform
// import, which writes through the same writer and needs some of them on its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/query.h"
#include "core/db/transaction.h"
#include "core/db/types.h"
#include "shop/order_records.h"
#include "shop/orders_ov_parse.h"

namespace ov {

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
