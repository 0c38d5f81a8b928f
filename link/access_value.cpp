#include "link/access_value.h"

#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kExpected = "a whole number from 0 to 65535, decimal or hexadecimal "
                                       "with 0x";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

int digitValue(char c, unsigned radix) {
    int d = -1;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    return d;
}

// The number in s, or -1 when s is not one digit run in radix or exceeds 65535.
long parseNumber(std::string_view s, unsigned radix) {
    if (s.empty()) {
        return -1;
    }
    long v = 0;
    for (char c : s) {
        const int d = digitValue(c, radix);
        if (d < 0) {
            return -1;
        }
        v = v * static_cast<long>(radix) + d;
        if (v > 65535) {
            return -1;
        }
    }
    return v;
}

} // namespace

bool parseAccessValue(const char* text, std::uint16_t& value, std::string& message) {
    if (text == nullptr) {
        message =
            std::string("The setting ") + kAccessValueSetting +
            " is not set. It must hold the controller's access value: " + std::string(kExpected) +
            ".";
        return false;
    }
    std::string_view s(text);
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    long v = -1;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        v = parseNumber(s.substr(2), 16);
    } else {
        v = parseNumber(s, 10);
    }
    if (v < 0) {
        message = std::string("The setting ") + kAccessValueSetting +
                  (s.empty() ? " is empty" : " is malformed") +
                  ". It must hold the controller's access value: " + std::string(kExpected) + ".";
        return false;
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool readAccessValue(std::uint16_t& value, std::string& message) {
    // getenv races only with a change of the environment, and the console changes its own
    // only while it starts, before any of its threads runs.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    return parseAccessValue(std::getenv(kAccessValueSetting), value, message);
}
