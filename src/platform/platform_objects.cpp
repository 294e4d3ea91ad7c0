#include "platform/platform_objects.h"

#include <nlohmann/json.hpp>

namespace ov {

std::string AdditionalDataJson(const TPlatformAdditionalData& data) {
    nlohmann::ordered_json j;
    j["id"] = data.ID;
    j["value"] = data.Value;
    // The reader only lets valid UTF-8 through; a record filled otherwise must not throw here.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ov
