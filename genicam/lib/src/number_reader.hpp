#pragma once
// Reading numbers and texts from the child elements of a GenICam node element.

#include <cstdint>
#include <optional>
#include <string>

#include <pugixml.hpp>

namespace vistar::genicam::detail {

// A signed 64-bit integer at the start of `text`: "0x"/"0X" followed by hexadecimal
// digits (read unsigned, kept with the same bits), or a decimal number with optional
// leading white space and sign. Reading stops at the first character that does not
// fit; `end`, when given, receives that position. Nothing when no digit can be read
// or the number is out of range.
std::optional<std::int64_t> readInt64(const char* text, const char** end = nullptr);

// A double at the start of `text` as the C library reads one in the "C" locale
// (decimal or hexadecimal notation, infinity, NaN), whatever the process's locale.
// Nothing when nothing can be read or the value is out of range (overflows, or
// underflows to zero; subnormal values are kept).
std::optional<double> readDouble(const char* text, const char** end = nullptr);

// True when `text` holds only white space.
bool onlySpace(const char* text);

// The integer in `child` (a child element of a node element); `fallback` when the
// child is null, its text is empty, or no number can be read from it.
std::int64_t childInt64(const pugi::xml_node& child, std::int64_t fallback);

// The double in `child`, with the same fallback rules.
double childDouble(const pugi::xml_node& child, double fallback);

// The text of `child` (possibly empty); `fallback` only when the child is null.
std::string childText(const pugi::xml_node& child, const std::string& fallback);

}  // namespace vistar::genicam::detail
