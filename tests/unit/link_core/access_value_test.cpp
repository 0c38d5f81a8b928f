/*
 * Checks how a text setting becomes a 16-bit access value, first through the parser with a table
 * of texts, then through the reader that takes its text from the process environment. Both
 * functions return a bool and hand back the number and a message through reference arguments.
 * After a rejected text the number must be untouched, and the message must name the setting and
 * its range.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "link/access_value.h"

namespace {

struct AccessCase {
    const char* text; // nullptr: the setting is not set
    std::optional<std::uint16_t> value;
};

TEST(AccessValue, ParsesDecimalOrHexAndRejectsTheRest) {
    const AccessCase cases[] = {
        {nullptr, {}},    {"", {}},          {"   ", {}},    {"abc", {}},
        {"-1", {}},       {"+1", {}},        {"65536", {}},  {"0x10000", {}},
        {"0x", {}},       {"12x", {}},       {"1 2", {}},    {"99999999999999999999", {}},
        {" 42 ", 42},     {"\t7\t", 7},      {"0x1F", 0x1F}, {"0X1f", 0x1F},
        {"65535", 65535}, {"0xFFFF", 65535}, {"0", 0},       {"007", 7},
    };
    std::string malformedMessage; // the same fixed text for every malformed value
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        // No accepted row yields this number, so finding it again after a failure shows that the
        // parser did not write to its output.
        std::uint16_t value = 0xBEEF;
        std::string message;
        const bool ok = parseAccessValue(c.text, value, message);
        ASSERT_EQ(ok, c.value.has_value());
        if (ok) {
            EXPECT_EQ(value, *c.value);
            continue;
        }
        EXPECT_EQ(value, 0xBEEF);
        EXPECT_NE(message.find("CONSOLE_ACCESS_VALUE"), std::string::npos);
        EXPECT_NE(message.find("0 to 65535"), std::string::npos);
        // Null, empty and all-blank texts are left out here: their message need not say
        // "malformed".
        if (c.text != nullptr &&
            std::string(c.text).find_first_not_of(" \t") != std::string::npos) {
            EXPECT_NE(message.find("malformed"), std::string::npos);
            if (malformedMessage.empty()) {
                malformedMessage = message;
            }
            EXPECT_EQ(message, malformedMessage) << "the message depends on the value";
            // A message that quoted the text would contain these digits for "12x"; the range "0 to
            // 65535" does not.
            EXPECT_EQ(message.find("12"), std::string::npos);
        }
    }
}

TEST(AccessValue, ReadsTheEnvironmentSetting) {
    std::uint16_t value = 0;
    std::string message;
    // The last argument, 1, replaces a value inherited from the shell that runs the test.
    ASSERT_EQ(setenv("CONSOLE_ACCESS_VALUE", " 0x2A ", 1), 0);
    EXPECT_TRUE(readAccessValue(value, message));
    EXPECT_EQ(value, 42);
    ASSERT_EQ(unsetenv("CONSOLE_ACCESS_VALUE"), 0);
    EXPECT_FALSE(readAccessValue(value, message));
    EXPECT_NE(message.find("not set"), std::string::npos);
}

} // namespace
