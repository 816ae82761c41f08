/*
 * Pulls the fields of /set and /reset bodies out by plain text search, reporting for each one
 * whether it was found, missing or malformed. findField and findArrayField locate a quoted key and
 * slice out the text up to the chosen delimiter. parseSetRequest trims and unquotes that text and
 * enforces the size limit, while parseResetRequest splits the array text with quotedTexts.
 * Failures come back as messages in the request structs, not as exceptions.
 */
#include "api/request_fields.hpp"

#include <utility>

namespace vistar::server {
namespace {

constexpr auto npos = std::string_view::npos;

std::string quotedKey(std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  return quoted;
}

FieldText malformed() { return FieldText{FieldText::Status::malformed, {}}; }
FieldText found(std::string_view text) { return FieldText{FieldText::Status::found, std::string(text)}; }

}  // namespace

// Example: ` "gain" ` trimmed of blanks and quotes keeps index 2 to 5 and gives gain; text made
// only of trimmed characters gives an empty string.
std::string trimChars(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  if (first == npos) return {};
  const std::size_t last = text.find_last_not_of(chars);
  return std::string(text.substr(first, last - first + 1));
}

FieldText findField(std::string_view body, std::string_view key, FieldEnd end) {
  const std::size_t key_pos = body.find(quotedKey(key));
  if (key_pos == npos) return FieldText{};
  const std::size_t colon = body.find(':', key_pos);
  if (colon == npos) return malformed();
  const std::size_t start = colon + 1;
  std::size_t stop = npos;
  // With CommaOrBrace the end falls back to '}' only when no comma follows at all;
  // {"name":"gain","value":5} gives the name text "gain" (quotes included) and, with Brace, the
  // value text 5.
  if (end == FieldEnd::CommaOrBrace) stop = body.find(',', start);
  if (stop == npos) stop = body.find('}', start);
  if (stop == npos) return malformed();
  return found(body.substr(start, stop - start));
}

FieldText findArrayField(std::string_view body, std::string_view key) {
  const std::size_t key_pos = body.find(quotedKey(key));
  if (key_pos == npos) return FieldText{};
  const std::size_t open = body.find('[', key_pos);
  if (open == npos) return malformed();
  const std::size_t close = body.find(']', open + 1);
  if (close == npos) return malformed();
  return found(body.substr(open + 1, close - open - 1));
}

std::vector<std::string> quotedTexts(std::string_view text) {
  std::vector<std::string> texts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('"', pos);
    if (open == npos) break;
    const std::size_t close = text.find('"', open + 1);
    if (close == npos) break;
    texts.emplace_back(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return texts;
}

SetRequest parseSetRequest(std::string_view body) {
  SetRequest request;
  // The name ends at the first comma while the value runs to '}', so a value may contain commas,
  // but a name cannot.
  const FieldText name = findField(body, "name", FieldEnd::CommaOrBrace);
  if (name.status == FieldText::Status::missing) {
    request.error = "Missing 'name' field";
    return request;
  }
  if (name.status == FieldText::Status::malformed) {
    request.error = "Malformed 'name' field: no ':' or no end after it";
    return request;
  }
  const FieldText value = findField(body, "value", FieldEnd::Brace);
  if (value.status == FieldText::Status::missing) {
    request.error = "Missing 'value' field";
    return request;
  }
  if (value.status == FieldText::Status::malformed) {
    request.error = "Malformed 'value' field: no ':' or no closing '}' after it";
    return request;
  }
  // Both name and value are checked before any trimming, so a missing value is reported even when
  // the name was fine.
  request.name = trimChars(name.text, " \t\r\n\"");
  request.value = trimChars(value.text, kBlankChars);
  // The size check keeps a lone `"` from being unquoted into an empty string; `"a b"` becomes a b,
  // while 5 is left as it is.
  if (request.value.size() >= 2 && request.value.front() == '"' && request.value.back() == '"') {
    request.value = request.value.substr(1, request.value.size() - 2);
  }
  // No camera parameter takes texts this long; refusing them keeps set_values small.
  for (const auto& [field, text] : {std::pair{"name", &request.name}, std::pair{"value", &request.value}}) {
    if (text->size() > kMaxSetFieldBytes) {
      request.error = std::string("The '") + field + "' field is longer than " + std::to_string(kMaxSetFieldBytes) +
                      " bytes";
      // Both fields are cleared so a caller seeing the error cannot go on to use a partial name or
      // value.
      request.name.clear();
      request.value.clear();
      return request;
    }
  }
  return request;
}

ResetRequest parseResetRequest(std::string_view body) {
  ResetRequest request;
  const FieldText array = findArrayField(body, "names");
  if (array.status == FieldText::Status::missing) {
    request.error = "Missing 'names' field";
  } else if (array.status == FieldText::Status::malformed) {
    request.error = "Invalid 'names' array";
  } else {
    // Only quoted items count, so ["a", "b"] gives a and b and unquoted items are ignored; an
    // empty array gives an empty list with no error.
    request.names = quotedTexts(array.text);
  }
  return request;
}

}  // namespace vistar::server
