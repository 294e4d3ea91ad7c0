// Reading the bookings document for the import. Apart from platform_import.cpp so that code
// which stores records it built itself links without the document reader.

#include <stdexcept>
#include <string>

#include "platform/platform_import.h"

namespace ov {

TPlatformRoot FillPlatformObjects(std::string_view AJson) {
    try {
        return ReadPlatformRoot(AJson);
    } catch (const std::exception& e) {
        throw std::runtime_error(
            std::string("Fehler bei Umwandlung von Json zu Platform-Root\r\n") + e.what());
    }
}

TPlatformRoot TPlatformImport::FillObjects(std::string_view AJson) const {
    return FillPlatformObjects(AJson);
}

}  // namespace ov
