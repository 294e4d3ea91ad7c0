// The one piece of a platform document that is written back: an additional-data entry as the
// reservation keeps it.

#include <gtest/gtest.h>

#include "platform/platform_objects.h"

namespace ov {
namespace {

TEST(AdditionalDataJson, CompactStringsInOrderWithTextEscaped) {
    struct Case {
        TPlatformAdditionalData data;
        std::string json;
    };
    const Case cases[] = {
        {{"Ski", "eigene"}, R"({"id":"Ski","value":"eigene"})"},
        {{"", ""}, R"({"id":"","value":""})"},
        {{"Grösse", "1\"8\\0\n"}, "{\"id\":\"Grösse\",\"value\":\"1\\\"8\\\\0\\n\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdditionalDataJson(c.data), c.json) << c.json;
}

}  // namespace
}  // namespace ov
