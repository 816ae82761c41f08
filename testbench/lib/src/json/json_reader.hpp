#pragma once
// Reading a JSON object's members with their kinds, for checking request bodies: is the
// body one JSON object, and of what kind is each member's value. Values of objects and
// arrays are kept as their text (they can be read again with the same function).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistar::server {

enum class JsonKind { String, Number, Boolean, Null, Object, Array };

struct JsonMember {
  std::string name;   // decoded
  JsonKind kind;
  std::string value;  // a string decoded; any other kind its JSON text as written
  std::string json;   // the value's JSON text as written (a string with its quotes)
};

// The members of `text` in order, when the whole text (white space around it allowed)
// is one well-formed JSON object; nothing otherwise. Nesting deeper than 64 levels is
// refused.
std::optional<std::vector<JsonMember>> readJsonObject(std::string_view text);

// "a string", "a number", ... for messages.
const char* jsonKindName(JsonKind kind);

}  // namespace vistar::server
