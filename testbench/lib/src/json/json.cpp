#include "vistar/server/json.hpp"

#include <fmt/format.h>

namespace vistar::server {

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // Tab, line feed and carriage return have short forms; every other control
    // character is written as \u and four lowercase hexadecimal digits.
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string jsonString(std::string_view text) { return "\"" + jsonEscape(text) + "\""; }

}  // namespace vistar::server
