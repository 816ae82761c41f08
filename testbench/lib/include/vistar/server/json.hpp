#pragma once
// The one place where strings are made safe for JSON texts.

#include <string>
#include <string_view>

namespace vistar::server {

// `text` with '"', '\\' and control characters escaped as JSON requires (no quotes added).
std::string jsonEscape(std::string_view text);

// `text` escaped and wrapped in double quotes.
std::string jsonString(std::string_view text);

}  // namespace vistar::server
