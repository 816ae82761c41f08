#include "api/field_values.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace vistar::server {
namespace {

constexpr auto npos = std::string_view::npos;

std::string quotedKey(std::string_view key) { return "\"" + std::string(key) + "\""; }

// Returns -1 for any character that is not a hex digit, which is how hex4 detects a malformed
// escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `pos` as a number; nothing when they are not there.
std::optional<unsigned> hex4(std::string_view text, std::size_t pos) {
  // The length is checked before any character is indexed, so an escape cut off at the end of the
  // body gives nothing instead of a read past the end.
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    // Digits accumulate most significant first, e.g. "00e9" gives 0*4096 + 0*256 + 14*16 + 9 = 233
    // (0xE9).
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// Encodes one code point as UTF-8 in one to four bytes, e.g. 0xE9 becomes 0xC3 (0xC0|3) then 0xA9
// (0x80|0x29); decodeUnicodeEscape never passes more than 0x10FFFF.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the \u escape whose digits start at `pos` (a surrogate pair takes a second
// \uXXXX); returns the position after it. A lone surrogate becomes U+FFFD; digits that
// are missing leave the 'u' as it is.
std::size_t decodeUnicodeEscape(std::string_view text, std::size_t pos, std::string& out) {
  const std::optional<unsigned> first = hex4(text, pos);
  if (!first) {
    out += 'u';
    return pos;
  }
  std::size_t next = pos + 4;
  unsigned code = *first;
  if (code >= 0xD800 && code <= 0xDBFF) {
    const std::optional<unsigned> low =
        text.substr(next, 2) == "\\u" ? hex4(text, next + 2) : std::nullopt;
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
      next += 6;
    } else {
      code = 0xFFFD;
    }
  } else if (code >= 0xDC00 && code <= 0xDFFF) {
    code = 0xFFFD;
  }
  appendUtf8(out, code);
  return next;
}

// The JSON string whose opening quote is at `open`: its decoded text and the position
// after its closing quote; nothing when it is not closed.
std::optional<std::pair<std::string, std::size_t>> readJsonString(std::string_view text, std::size_t open) {
  std::string value;
  std::size_t pos = open + 1;
  while (pos < text.size()) {
    // The first quote not preceded by a backslash closes the string; the returned position is the
    // one just after it, which the list reader resumes from.
    const char c = text[pos++];
    if (c == '"') return std::make_pair(std::move(value), pos);
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash as the last character leaves the string unclosed, so the result is nothing.
    if (pos >= text.size()) break;
    const char escaped = text[pos++];
    switch (escaped) {
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u': pos = decodeUnicodeEscape(text, pos, value); break;
      default: value += escaped; break;  // \" \\ \/ and anything else: the character itself
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> textAfterColon(std::string_view body, std::string_view key) {
  const std::string quoted = quotedKey(key);
  const std::size_t key_pos = body.find(quoted);
  if (key_pos == npos) return std::nullopt;
  // The colon is searched from the end of the quoted key, so blanks between key and colon are
  // allowed.
  const std::size_t colon = body.find(':', key_pos + quoted.size());
  if (colon == npos) return std::nullopt;
  return body.substr(colon + 1);
}

std::string rawStringField(std::string_view body, std::string_view key) {
  const auto rest = textAfterColon(body, key);
  if (!rest) return {};
  // Example: {"file": "x.raw"} gives rest ` "x.raw"}`, open 1, close 7, and the value x.raw.
  const std::size_t open = rest->find('"');
  if (open == npos) return {};
  const std::size_t close = rest->find('"', open + 1);
  if (close == npos) return {};
  return std::string(rest->substr(open + 1, close - open - 1));
}

std::string jsonStringField(std::string_view body, std::string_view key) {
  const auto rest = textAfterColon(body, key);
  if (!rest) return {};
  const std::size_t open = rest->find('"');
  if (open == npos) return {};
  auto value = readJsonString(*rest, open);
  // An unclosed string gives an empty result, the same as a missing key.
  return value ? std::move(value->first) : std::string();
}

std::vector<std::string> jsonStringListField(std::string_view body, std::string_view key) {
  std::vector<std::string> values;
  const std::size_t key_pos = body.find(quotedKey(key));
  if (key_pos == npos) return values;
  // The bracket is searched from the key itself, not from a colon.
  const std::size_t open = body.find('[', key_pos);
  if (open == npos) return values;
  std::size_t pos = open + 1;
  for (;;) {
    // Looking only for '"' or ']' skips anything that is not a string, so [1,"a"] yields just "a";
    // a ']' inside a string is consumed by readJsonString and does not end the list.
    const std::size_t next = body.find_first_of("\"]", pos);
    if (next == npos) return {};  // the list is not closed
    if (body[next] == ']') break;
    auto value = readJsonString(body, next);
    if (!value) break;
    values.push_back(std::move(value->first));
    pos = value->second;
  }
  return values;
}

std::optional<std::int32_t> integerField(std::string_view body, std::string_view key) {
  const auto rest = textAfterColon(body, key);
  if (!rest) return std::nullopt;
  // The copy gives strtol a terminated string; it skips leading blanks and stops at the first
  // non-digit, so ` 42}` gives 42 while `"5"` gives nothing because end stays at the start.
  const std::string text(*rest);
  char* end = nullptr;
  // strtol sets errno only on overflow and never clears it, so it is reset first to avoid reading
  // a stale ERANGE.
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

}  // namespace vistar::server
