// The access value: the 16-bit value of the access write, taken from the environment setting
// CONSOLE_ACCESS_VALUE. It is a secret: never print, log or show it.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kAccessValueSetting = "CONSOLE_ACCESS_VALUE";

// Parses the setting's text (nullptr: the setting is not set). Accepts a decimal number or
// 0x/0X followed by hexadecimal digits, 0 to 65535, with blanks (spaces, tabs) around it.
// On success stores the value and returns true. Otherwise leaves value alone, puts into
// message a text that names the setting and says what is expected (it never holds the text
// that was given) and returns false.
bool parseAccessValue(const char* text, std::uint16_t& value, std::string& message);

// parseAccessValue over the environment setting CONSOLE_ACCESS_VALUE.
bool readAccessValue(std::uint16_t& value, std::string& message);
