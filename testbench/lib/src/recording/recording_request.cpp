/*
 * Builds the configuration a recording request asks for, as a copy of the configured section. The
 * body is first parsed as one JSON object. Every member named in kKnownFields is checked for its
 * expected kind, and the first mismatch throws before anything is applied, so a refused request
 * changes nothing. The fields are then read textually from the raw body by the apply helpers, and
 * the "keywords" object is merged from the parsed members. Members not in kKnownFields are neither
 * checked nor applied.
 */
#include "recording/recording_request.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/field_values.hpp"
#include "json/json_reader.hpp"
#include "recording/header_keywords.hpp"

namespace vistar::server {
namespace {

// A missing key and an empty quoted value both leave the configured value in place.
void applyString(std::string_view body, std::string_view key, std::string& value) {
  std::string text = rawStringField(body, key);
  if (!text.empty()) value = std::move(text);
}

// A missing key or a value that matches none of the four words leaves `value` unchanged.
void applyBool(std::string_view body, std::string_view key, bool& value) {
  auto rest = textAfterColon(body, key);
  if (!rest) return;
  // Leading whitespace after the colon is skipped before the words are compared.
  const std::size_t start = rest->find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return;
  const std::string_view text = rest->substr(start);
  // Only a prefix of the text is compared, so whatever follows the word, such as a comma or a
  // closing brace, is ignored.
  for (const auto& [word, meaning] : {std::pair{"true", true}, {"\"true\"", true}, {"false", false}, {"\"false\"", false}}) {
    if (text.substr(0, std::char_traits<char>::length(word)) == word) {
      value = meaning;
      return;
    }
  }
}

// When integerField yields nothing, the configured value is kept.
void applyInteger(std::string_view body, std::string_view key, std::int32_t& value) {
  if (const std::optional<std::int32_t> number = integerField(body, key)) value = *number;
}

void applyDouble(std::string_view body, std::string_view key, double& value) {
  const auto rest = textAfterColon(body, key);
  if (!rest) return;
  value = std::strtod(std::string(*rest).c_str(), nullptr);  // checked to be a JSON number
}

// The JSON kind each known member must have. Whole also requires the number to fit 32 bits.
enum class Expected { Text, Whole, Number, Flag, Object };

struct KnownField {
  std::string_view name;
  Expected expected;
};

// These are the members that checkKinds validates. skip_silently is not among them and no apply
// call sets it, so a request never changes it.
constexpr KnownField kKnownFields[] = {
    {"directory", Expected::Text},       {"format", Expected::Text},
    {"compression", Expected::Text},     {"file_id", Expected::Text},
    {"filename_pattern", Expected::Text}, {"overwrite_policy", Expected::Text},
    {"trigger", Expected::Text},         {"start_time", Expected::Text},
    {"cube_timestamp_table", Expected::Flag}, {"nb_of_frames", Expected::Whole},
    {"max_size", Expected::Whole},       {"delay", Expected::Whole},
    {"max_frames_buffer", Expected::Whole}, {"period", Expected::Number},
    {"keywords", Expected::Object},
};

// Accepts only integer literals in the int32_t range.
bool wholeNumber32(const JsonMember& member) {
  if (member.kind != JsonKind::Number) return false;
  // A fraction or exponent, even in "5.0" or "1e3", is refused as not whole.
  if (member.json.find_first_of(".eE") != std::string::npos) return false;
  // errno is cleared so that ERANGE can only come from this strtoll call.
  errno = 0;
  // Example: "3000000000" parses but exceeds 2147483647, so it is refused; "-5" is accepted.
  const long long number = std::strtoll(member.json.c_str(), nullptr, 10);
  return errno != ERANGE && number >= std::numeric_limits<std::int32_t>::min() &&
         number <= std::numeric_limits<std::int32_t>::max();
}

// The final return false is reached only for an out-of-range enum value.
bool hasExpectedKind(const JsonMember& member, Expected expected) {
  switch (expected) {
    case Expected::Text:
      return member.kind == JsonKind::String;
    case Expected::Whole:
      return wholeNumber32(member);
    case Expected::Number:
      return member.kind == JsonKind::Number;
    case Expected::Flag:
      // member.value is compared here, so the quoted forms "true" and "false" also pass; applyBool
      // accepts them too.
      return member.kind == JsonKind::Boolean ||
             (member.kind == JsonKind::String && (member.value == "true" || member.value == "false"));
    case Expected::Object:
      return member.kind == JsonKind::Object;
  }
  return false;
}

// The value as the request wrote it, cut to a readable length.
std::string shownValue(const std::string& json) {
  constexpr std::size_t kShown = 40;
  return json.size() <= kShown ? json : json.substr(0, kShown) + "...";
}

// Every member is checked, duplicates included, and the first bad one throws. The message quotes
// the member's raw JSON, cut by shownValue to 40 characters plus "...".
void checkKinds(const std::vector<JsonMember>& members) {
  for (const JsonMember& member : members) {
    for (const KnownField& field : kKnownFields) {
      if (member.name == field.name && !hasExpectedKind(member, field.expected)) {
        throw std::invalid_argument("Invalid '" + member.name + "' value: " + shownValue(member.json));
      }
    }
  }
}

// A JSON value as a keyword's value. Throws with the refusal for a null, an array or an
// object.
KeywordValue keywordValue(const JsonMember& member) {
  // Strings and booleans use the member's value; numbers are converted from their JSON text by
  // numberKeywordValue.
  switch (member.kind) {
    case JsonKind::String:
      return KeywordValue(member.value);
    case JsonKind::Boolean:
      return KeywordValue(member.value == "true");
    case JsonKind::Number:
      return numberKeywordValue(member.json);
    default:
      throw std::invalid_argument(keywordKindRefusal(member.name));
  }
}

// The request's "keywords" over the configured ones (the request's win, per name),
// each checked.
void applyKeywords(const std::vector<JsonMember>& members, KeywordMap& keywords) {
  // Every "keywords" member is merged in document order, so when a name appears twice the later
  // one wins.
  for (const JsonMember& member : members) {
    if (member.name != "keywords") continue;
    const std::optional<std::vector<JsonMember>> requested = readJsonObject(member.json);
    // checkKinds has already refused a non-object "keywords", so a failed read here only skips.
    if (!requested) continue;  // checked to be an object
    for (const JsonMember& keyword : *requested) {
      // keywordValue throws for a null, an array or an object before any naming check runs.
      KeywordValue value = keywordValue(keyword);
      // The first refused keyword throws. Earlier insertions went only into the local copy, so the
      // caller's map stays unchanged.
      if (std::optional<std::string> refusal = keywordRefusal(keyword.name, value)) {
        throw std::invalid_argument(*refusal);
      }
      // insert_or_assign lets a request's value replace a configured keyword of the same name.
      keywords.insert_or_assign(keyword.name, std::move(value));
    }
  }
}

// An empty body also counts as blank, since find_first_not_of finds nothing.
bool blank(std::string_view body) { return body.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

RecordingConfig recordingRequestConfig(const RecordingConfig& configured, std::string_view body) {
  RecordingConfig config = configured;
  // An empty or whitespace-only body needs no parsing and returns the configured values unchanged.
  if (blank(body)) return config;
  const std::optional<std::vector<JsonMember>> members = readJsonObject(body);
  if (!members) throw std::invalid_argument("Request body is not a JSON object");
  // Checking comes before every apply call, so no field is set from a body that will be refused.
  checkKinds(*members);
  // These read from the raw body, not from the parsed members; the parse and kind check above only
  // validate it.
  applyString(body, "directory", config.directory);
  applyString(body, "format", config.format);
  applyString(body, "compression", config.compression);
  applyString(body, "file_id", config.file_id);
  applyString(body, "filename_pattern", config.filename_pattern);
  applyString(body, "overwrite_policy", config.overwrite_policy);
  applyString(body, "trigger", config.trigger);
  applyString(body, "start_time", config.start_time);
  applyBool(body, "cube_timestamp_table", config.cube_timestamp_table);
  applyInteger(body, "nb_of_frames", config.nb_of_frames);
  applyInteger(body, "max_size", config.max_size);
  applyInteger(body, "delay", config.delay);
  applyInteger(body, "max_frames_buffer", config.max_frames_buffer);
  applyDouble(body, "period", config.period);
  // Keywords come from the parsed members because an object cannot be read by the textual helpers.
  applyKeywords(*members, config.keywords);
  return config;
}

}  // namespace vistar::server
