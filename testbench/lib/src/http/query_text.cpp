/*
 * Turns a raw query string into the canonical text a GET handler receives, and reads single
 * parameters back out of that text or out of a form body. getHandlerText decodes every item and
 * sorts the items by name. handlerTextParameter then splits that already decoded text without
 * decoding it again. formParameter runs the shared findParameter scan over the still encoded body
 * and decodes each name and value as it goes.
 */
#include "http/query_text.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace vistar::server::http {
namespace {

// Returns -1 for a non-hex character, which makes urlDecode copy the escape as typed.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the first "name=value" item of `params` (items joined by "&") whose name
// is `name`; an item without "=" has an empty value. With `decode`, names and values are
// percent-decoded before they are compared and returned.
std::optional<std::string> findParameter(std::string_view params, const std::string& name, bool decode) {
  std::size_t start = 0;
  // The <= bound lets the last item, which has no "&" after it, be examined; start then passes the
  // end and the loop stops.
  while (start <= params.size()) {
    std::size_t end = params.find('&', start);
    if (end == std::string_view::npos) end = params.size();
    const std::string_view item = params.substr(start, end - start);
    const std::size_t eq = item.find('=');
    const std::string_view item_name = item.substr(0, eq);
    // item.substr(0, npos) is the whole item, so "flag" reads as the name "flag" with an empty
    // value.
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // Only the first match counts: "a=1&a=2" gives "1".
    if (decode ? urlDecode(std::string(item_name)) == name : item_name == name) {
      return decode ? urlDecode(std::string(value)) : std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string urlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string getHandlerText(const std::string& path, const char* query_string) {
  if (query_string == nullptr || *query_string == '\0') return path;

  std::vector<std::pair<std::string, std::string>> params;
  const std::string query(query_string);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    // Empty items, as from "a=1&&b=2" or a trailing "&", are skipped.
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) {
        params.emplace_back(urlDecode(item), std::string());
      } else {
        params.emplace_back(urlDecode(item.substr(0, eq)), urlDecode(item.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  // A query made only of "&" separators yields the bare path with no "?".
  if (params.empty()) return path;

  // stable_sort keeps duplicate names in request order: "b=2&a=1&b=1" gives "path?a=1&b=2&b=1".
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = path + "?";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) text += '&';
    text += params[i].first + "=" + params[i].second;
  }
  return text;
}

std::optional<std::string> handlerTextParameter(const std::string& text, const std::string& name) {
  const std::size_t mark = text.find('?');
  if (mark == std::string::npos) return std::nullopt;
  return findParameter(std::string_view(text).substr(mark + 1), name, false);
}

std::optional<std::string> formParameter(const std::string& body, const std::string& name) {
  return findParameter(body, name, true);
}

}  // namespace vistar::server::http
