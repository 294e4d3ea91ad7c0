#pragma once

// The web shop's online events: after each shop import the agent tells the shop about every
// course of the next twelve months that can be booked online. The shop's list of the events it
// already knows comes first: a course the shop knows is sent with its free places only, a new
// one with its whole description (name, level, texts, articles and the dates of each part).
// The free places are always computed afresh in the school database.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task_report.h"
#include "shop/shop_settings.h"

namespace ov {

class Tdm_data;

class TEvent {
public:
    std::int32_t Contingent = 0;  // free places, as the shop reports them
    std::int32_t ExternalId = 0;  // the course id (k_id)
    bool IsNew = false;           // the shop does not know the course yet

    // Builds the event of `ACourseId`'s main course and sends it; the shop's answer on success,
    // else empty. A course that is not offered online (no such course, not bookable online,
    // no article) is not sent. Every error goes to the error log; nothing is thrown.
    // `AUseThreads` has no effect.
    std::string ExportEvent(Tdm_data& dm, const ShopSettings& shop, std::int32_t ACourseId,
                            bool AShowSuccessMsg, bool AUseThreads);

    // Posts one form body to the shop with the shop's user and password; true on status 200,
    // with the answer in `AResponse`. Other answers are reported (self-closing boxes, error log)
    // and give false.
    static bool PostEvent(Tdm_data& dm, const ShopSettings& shop, const std::string& AUrl,
                          const std::string& ABody, bool AShowSuccessMsg, std::string& AResponse);

    // The event object sent for `ACourseId` (compact JSON), or nullopt when the course is not
    // offered online. Needs the main connection; database errors reach the caller.
    std::optional<std::string> BuildEventJson(Tdm_data& dm, std::int32_t ACourseId) const;
};

// Owning list of events, in order.
using TEventList = std::vector<std::unique_ptr<TEvent>>;

// The export run. Never throws: errors are shown as the self-closing warning of the export and
// written to the status log. `shop` is what the shop import read before. The report ran when
// the shop's known events were read; only then it counts eventsKnown (events the shop
// reported), eventsLocal (courses of the next twelve months bookable online) and eventsSent
// (events the shop accepted, status 200). Otherwise it failed, its outcome saying why (never a
// secret).
TaskReport handleEventsExport(Tdm_data& dm, const ShopSettings& shop);

// The shop's known events, or nullopt when the request failed or its answer was not a list of
// events. Connects and disconnects the main connection. Never throws.
std::optional<TEventList> checkOnlineContingentOV(Tdm_data& dm, const ShopSettings& shop);

// Reads the known-events answer (a JSON array of {external_id, contingent}). Text that is not a
// JSON array leaves `AList` without a list and gives false. An element that cannot be read
// ends the reading (error log); the events before it stay. True when the list holds an event.
bool ParseContingentList(Tdm_data& dm, std::string_view AText, std::optional<TEventList>& AList);

// The courses of the next twelve months bookable online, by course id, all marked new. A
// database error goes to the error log and the events read so far are returned.
TEventList GetLocalEvents(Tdm_data& dm);

// Marks the local event with `AEvent`'s id as known; false when there is none.
bool MarkKnownEvent(const TEvent& AEvent, TEventList& ALocalEvents);

}  // namespace ov
