/*
 * Answers the reservation writer's questions against the school database and builds the texts it
 * stores. ReservationLookups prepares each statement through PrepareOnce on first use and reuses
 * it in the transaction it was given, counting what it prepared. ReadString and ReadInt open such
 * a statement, take the first column of the first row and close it again. TakenOverCheck and
 * ReadVermittler can also read in short transactions that they end themselves.
 */
#include "booking/reservation_lookups.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "booking/coupon_product.h"
#include "core/db/connection.h"
#include "core/record_functions.h"

namespace ov {

namespace {

// Takes the first category below the one that sel_language_profile names. Compared in lower case,
// its name must be the code, the language's German or English name, or one of the letters d, e, f,
// i paired with de, en, fr, it. For code "fr", a category named "F" matches through the letter
// rule.
constexpr std::string_view kLanguageCategorySql =
    "WITH lng_rec\n"
    "AS (SELECT l.code as code, l.name_de, l.name_en\n"
    "    FROM language l\n"
    "    WHERE l.code = :ACode)\n"
    "SELECT FIRST 1 s.slk_id\n"
    "FROM slkat s\n"
    "JOIN lng_rec ON\n"
    "  (\n"
    "    (lng_rec.code = LOWER(s.name))\n"
    "    OR (LOWER(lng_rec.name_de) = LOWER(s.name))\n"
    "    OR (LOWER(lng_rec.name_en) = LOWER(s.name))\n"
    "    OR ((LOWER(s.name) = 'd') AND (lng_rec.code = 'de'))\n"
    "    OR ((LOWER(s.name) = 'e') AND (lng_rec.code = 'en'))\n"
    "    OR ((LOWER(s.name) = 'f') AND (lng_rec.code = 'fr'))\n"
    "    OR ((LOWER(s.name) = 'i') AND (lng_rec.code = 'it'))\n"
    " )\n"
    "WHERE s.parent = (SELECT p.slk_id AS id FROM sel_language_profile p)";

// A voucher counts only with coupon type 1 and a course type equal to the APP_SETTINGS value under
// FREMDSCHLUESSEL / GUTSCHRIFT, cast to D_ID; without that setting no row comes back.
constexpr std::string_view kCouponCourseTypeSql =
    "SELECT kurstyp FROM JOURNAL j WHERE j.COUPON_TYPE = 1 "
    "AND j.KURSTYP = (SELECT CAST(VAL AS D_ID) FROM APP_SETTINGS WHERE SECTION = "
    "'FREMDSCHLUESSEL' AND IDENT = 'GUTSCHRIFT') "
    "AND j.COUPON_CODE = :pCouponCode";

// An empty string when there is no row. Closing lets the prepared statement run again with new
// parameters.
std::string ReadString(db::Query& AQuery) {
    AQuery.open();
    std::string result = AQuery.eof() ? std::string() : AQuery.field(0u).asString();
    AQuery.close();
    return result;
}

// nullopt both for no row and for a null first column, so value_or(0) turns either into 0.
std::optional<std::int32_t> ReadInt(db::Query& AQuery) {
    AQuery.open();
    std::optional<std::int32_t> result;
    if (!AQuery.eof() && !AQuery.field(0u).isNull()) {
        result = AQuery.field(0u).asInt();
    }
    AQuery.close();
    return result;
}

// The key arrives cut to the column widths (StoredReservationUuid, StoredShopOrderCode), so
// the parameters need no more room than the columns have.
constexpr const char* kSelectTakenOver =
    "SELECT FIRST 1 1 FROM reservierung WHERE uuid = :uuid AND id_shop = :id_shop "
    "AND shopordercode = :code AND COALESCE(uebernommen, 0) = 1";

}  // namespace

// A statement that cannot be prepared is tried again by its next use.
db::Query& PrepareOnce(std::optional<db::Query>& AQuery, db::Transaction& ATransaction,
                       std::string_view ASql, int& APrepared) {
    // The optional is filled for good only once prepare succeeded, so APrepared counts each
    // statement exactly once and never one that failed.
    if (!AQuery) {
        db::Query& q = AQuery.emplace(ATransaction, ASql);
        try {
            q.prepare();
        } catch (...) {
            AQuery.reset();
            throw;
        }
        ++APrepared;
    }
    return *AQuery;
}

// Level "Blue" and sport "Ski" give "Level: Blue\r\nSport: Ski". An empty level and sport "Ski"
// give "Sport: Ski", without a leading line break.
std::string BuildLevelSportRemark(std::string_view ALevel, std::string_view ASport) {
    const std::string level = TrimCut(ALevel, 0);
    const std::string sport = TrimCut(ASport, 0);
    std::string result;
    if (!level.empty()) {
        result = "Level: " + level;
    }
    if (!sport.empty()) {
        if (!result.empty()) {
            result += "\r\n";
        }
        result += "Sport: " + sport;
    }
    return result;
}

std::optional<std::string> BuildCouponDescription(const TOrder& AOrder) {
    if (AOrder.IssuedCouponCode().empty() && AOrder.UsedCouponCode().empty()) {
        return std::nullopt;
    }
    // ordered_json keeps the keys in the order they are set: the issued code, the used code, the
    // type, then the product.
    nlohmann::ordered_json j;
    j["issued_coupon_code"] = AOrder.IssuedCouponCode();
    j["used_coupon_code"] = AOrder.UsedCouponCode();
    j["coupon_type"] = AOrder.CouponType();
    if (const TCouponProduct* product = AOrder.CouponProduct()) {
        nlohmann::ordered_json p;
        p["id"] = product->ID;
        p["name"] = product->Name;
        // A duration or amount of 0 or less is left out, so a product with only DurationDays 2
        // lists id, name and durationDays.
        if (product->DurationDays > 0) {
            p["durationDays"] = product->DurationDays;
        }
        if (product->DurationHalfDays > 0) {
            p["durationHalfDays"] = product->DurationHalfDays;
        }
        if (product->DurationHours > 0) {
            p["durationHours"] = product->DurationHours;
        }
        if (product->NextDays > 0) {
            p["nextDays"] = product->NextDays;
        }
        if (product->AmountPersons > 0) {
            p["amountPersons"] = product->AmountPersons;
        }
        if (product->AmountPieces > 0) {
            p["amountPieces"] = product->AmountPieces;
        }
        j["coupon_product"] = std::move(p);
    }
    // A code that is not valid UTF-8 must not cost the booking; the replacement character
    // marks the damaged place.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The modulo keeps each field to two digits for non-negative values, so "hh:nn" and its terminator
// fit the buffer; 9:05 gives "09:05".
std::string FormatTimeOfDay(const db::Timestamp& ADateTime) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", ADateTime.time.hour % 100,
                  ADateTime.time.minute % 100);
    return buffer;
}

db::Query& ReservationLookups::Prepared(std::optional<db::Query>& AQuery, std::string_view ASql) {
    return PrepareOnce(AQuery, FTransaction, ASql, FPrepared);
}

std::string ReservationLookups::GetProfileKey(std::int32_t AArticleId, std::int32_t AAbilityId,
                                              bool AIsPlatform, std::int32_t ASportId) {
    if (AArticleId <= 0 || AAbilityId <= 0) {
        return {};
    }
    // COALESCE lets a platform mapping without a sport match sport 0. A missing or negative sport
    // is sent as 0. ORDER BY id picks the lowest id when several mappings match.
    if (AIsPlatform) {
        db::Query& q = Prepared(FPlatformProfile,
                                "SELECT FIRST 1 profile_key FROM platform_profil_mapping\n"
                                "WHERE id_article = :article AND id_ability_shop = :ability\n"
                                "  AND COALESCE(id_sport_shop, 0) = :sport\nORDER BY id");
        q.set("article", AArticleId)
            .set("ability", AAbilityId)
            .set("sport", ASportId < 0 ? 0 : ASportId);
        return ReadString(q);
    }
    db::Query& q = Prepared(FProfile,
                            "SELECT FIRST 1 profile_key FROM profil_mapping\n"
                            "WHERE id_article = :article AND id_ability_shop = :ability\n"
                            "ORDER BY id");
    q.set("article", AArticleId).set("ability", AAbilityId);
    return ReadString(q);
}

std::string ReservationLookups::ProfileKeyOf(const TOrder& AOrder) {
    std::string key = GetProfileKey(AOrder.ModelNumber(), AOrder.LevelId(), AOrder.IsPlatform(),
                                    AOrder.SportId());
    // The second try with sport 0 runs only when the line's own sport found nothing and was
    // greater than 0.
    if (key.empty() && AOrder.SportId() > 0) {
        key = GetProfileKey(AOrder.ModelNumber(), AOrder.LevelId(), AOrder.IsPlatform(), 0);
    }
    const std::string& language = AOrder.Participant().Language();
    if (!language.empty()) {
        const std::int32_t category = GetLanguageCategoryId(language);
        if (category > 0) {
            // The leading "$" is added only when there is no skill key: no key and category 3 give
            // "$3$".
            key += (key.empty() ? "$" : "") + std::to_string(category) + "$";
        }
    }
    return key;
}

std::int32_t ReservationLookups::GetLanguageCategoryId(std::string_view ACode) {
    db::Query& q = Prepared(FLanguage, kLanguageCategorySql);
    q.set("ACode", ACode);
    return ReadInt(q).value_or(0);
}

std::optional<std::int32_t> ReservationLookups::GetCouponCourseType(std::string_view ACouponCode) {
    db::Query& q = Prepared(FCoupon, kCouponCourseTypeSql);
    q.set("pCouponCode", ACouponCode);
    q.open();
    std::optional<std::int32_t> result;
    if (!q.eof()) {
        result = q.field(0u).asInt();
    }
    q.close();
    return result;
}

// The check is built on this object's transaction on first use. A constructor that throws leaves
// FTakenOver empty and the counter unchanged, so the next call tries again.
bool ReservationLookups::IsTakenOver(std::string_view AUUID, std::int32_t AIdShop,
                                     std::string_view AShopOrderCode) {
    if (!FTakenOver) {
        FTakenOver.emplace(FTransaction);
        ++FPrepared;
    }
    return (*FTakenOver)(AUUID, AIdShop, AShopOrderCode);
}

std::int32_t ReservationLookups::GetCourseDuration(std::int32_t ACourseTypeId) {
    db::Query& q = Prepared(FDuration, "SELECT dauer FROM kurstyp WHERE kt_id = :id");
    q.set("id", ACourseTypeId);
    return ReadInt(q).value_or(0);
}

// The read-only transaction is committed before the result is looked at. ACourseType stays
// untouched when no voucher matches.
bool GetCouponCourseType(db::Connection& AConnection, std::string_view ACouponCode,
                         std::int32_t& ACourseType) {
    db::Transaction transaction(AConnection, db::TxOptions{.readOnly = true});
    ReservationLookups lookups(transaction);
    const auto courseType = lookups.GetCouponCourseType(ACouponCode);
    transaction.commit();
    if (!courseType) {
        return false;
    }
    ACourseType = *courseType;
    return true;
}

TVermittler ReadVermittler(db::Query& q, std::int32_t id) {
    // Ids below 1 return an empty partner without touching the query or its transaction.
    if (id <= 0) {
        return {};
    }
    // Whatever earlier use of the query left open is committed first, so the read runs in a
    // transaction that the commit below ends.
    if (q.transaction().active()) {
        q.transaction().commit();
    }
    try {
        q.set("id", id);
        q.open();
        TVermittler result;
        if (!q.eof()) {
            result = TVermittler(q.field(0u).asInt(), q.field(1u).asInt(), q.field(2u).asString());
        }
        q.transaction().commit();
        return result;
    } catch (...) {
        // The query may outlive this call (one per import), so its transaction's destructor
        // would not end the failed read.
        q.transaction().rollback();
        throw;
    }
}

TVermittler LoadVermittler(db::Connection& AConnection, std::int32_t AId) {
    db::Query q(AConnection);
    q.setSql(kSelectVermittler);
    return ReadVermittler(q, AId);
}

std::string StoredReservationUuid(std::string_view AUUID) {
    return TrimCut(AUUID, kReservationUuidWidth);
}

std::string StoredShopOrderCode(std::string_view AShopOrderCode) {
    return TrimCut(AShopOrderCode, kShopOrderCodeWidth);
}

// The statement is prepared at once, so a broken statement fails when the check is built, before
// any line is checked.
TakenOverCheck::TakenOverCheck(db::Connection& AConnection)
    : query_(std::make_unique<db::Query>(AConnection)), ownTransaction_(true) {
    query_->setSql(kSelectTakenOver);
    query_->prepare();
}

TakenOverCheck::TakenOverCheck(db::Transaction& ATransaction)
    : query_(std::make_unique<db::Query>(ATransaction, kSelectTakenOver)), ownTransaction_(false) {
    query_->prepare();
}

TakenOverCheck::~TakenOverCheck() = default;

bool TakenOverCheck::operator()(std::string_view AUUID, std::int32_t AIdShop,
                                std::string_view AShopOrderCode) {
    db::Query& q = *query_;
    q.set("uuid", StoredReservationUuid(AUUID))
        .set("id_shop", AIdShop)
        .set("code", StoredShopOrderCode(AShopOrderCode));
    // In the caller's transaction only the cursor is closed. The transaction stays open for the
    // writer's later statements, and errors pass through.
    if (!ownTransaction_) {
        q.open();
        const bool takenOver = !q.eof();
        q.close();
        return takenOver;
    }
    if (q.transaction().active()) {
        q.transaction().commit();
    }
    try {
        q.open();
        const bool takenOver = !q.eof();
        q.transaction().commit();
        return takenOver;
    } catch (...) {
        // The query may outlive this call (one per import), so its transaction's destructor
        // would not end the failed read.
        q.transaction().rollback();
        throw;
    }
}

// The statement is prepared and dropped on each call.
bool TOrdersOV::IsOrderAlreadyInJournal(db::Connection& AConnection, std::string_view AUUID,
                                        std::int32_t AIdShop, std::string_view AShopOrderCode) {
    TakenOverCheck check(AConnection);
    return check(AUUID, AIdShop, AShopOrderCode);
}

}  // namespace ov
