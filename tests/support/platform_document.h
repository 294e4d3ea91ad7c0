#pragma once

// Generated bookings documents of the booking platform (what its GetBookings route answers),
// of any size, for the reader's benchmark, the import's benchmark and its crash test.
//
// The same shape always gives the same text. Every booking has its customer (a person with an
// address; every fifth also an organisation, every third an accommodation) and `itemsPerBooking`
// items, each with its participant, an event with two dates, a meeting point, level and sport,
// one additional-data entry, and every third item an additional person. Sales carry a discount
// and a card payment. Date-times are written with the offset +01:00.

#include <cstdint>
#include <string>
#include <vector>

namespace ov::test {

struct PlatformDocumentShape {
    long bookings = 10;        // reservations and sales together
    long itemsPerBooking = 2;  // items of every booking
    double saleShare = 0.5;    // 0: reservations only, 1: sales only; spread evenly
    // Reference numbers "<prefix>-<n>" (n from 1, over all bookings), booking barcodes
    // "<prefix>-B<n>", item barcodes "<prefix>-I<item id>"; surnames "<prefix>Kunde<n>".
    std::string referencePrefix = "PF";
    // The items' course type ("external_id"): the school's kt_id, as text.
    std::string externalId = "1";
    std::int32_t firstItemId = 1;  // the items' "id" count up from here
    // Instructor names, coupon codes and products, payment-method providers and members the
    // reader does not know (as real documents carry them); without, only what the import needs.
    bool everyField = true;
};

// The bookings document: {"reservations": [...], "sales": [...]}.
std::string PlatformDocument(const PlatformDocumentShape& shape = {});

// The reference numbers of the document's sales and reservations, each in document order.
struct PlatformDocumentNumbers {
    std::vector<std::string> sales;
    std::vector<std::string> reservations;
};
PlatformDocumentNumbers PlatformReferenceNumbers(const PlatformDocumentShape& shape = {});

}  // namespace ov::test
