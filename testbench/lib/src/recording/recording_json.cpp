/*
 * Turns the recording section and its keyword map into JSON text for the server's answers. Each
 * value is written in its own JSON kind: texts as quoted strings, whole numbers bare, reals always
 * with a decimal point, and logicals as true/false. recordingConfigJson writes the classic members
 * in a fixed order. With RecordingConfigMembers::WithGuards it then adds the free-space limit and
 * the keywords object, which keywordsJson builds.
 */
#include "recording/recording_json.hpp"

#include <fmt/format.h>

#include "json/json_writer.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {
namespace {

// A real keeps a decimal point, so that it reads back as a real, not a whole number.
std::string realJson(double value) {
  // fmt's shortest form writes 3.0 as "3", which would read back as a whole number.
  std::string text = fmt::format("{}", value);
  // Texts that hold '.', an exponent 'e' or an 'n' are kept as they are. For example, 3 becomes
  // "3.0", 1e+20 stays as it is, and "inf" and "nan" also stay unchanged because each contains an
  // 'n'.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Checks the variant's alternatives in turn: string, 64-bit whole number, then double. Whatever is
// left is read as the bool.
std::string keywordValueJson(const KeywordValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return jsonString(*text);
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
  if (const auto* real = std::get_if<double>(&value)) return realJson(*real);
  return jsonBool(std::get<bool>(value));
}

}  // namespace

// Each member is inserted raw, because keywordValueJson has already produced valid JSON for it.
// The members come out in the map's iteration order.
std::string keywordsJson(const KeywordMap& keywords) {
  JsonObject json;
  for (const auto& [name, value] : keywords) json.raw(name, keywordValueJson(value));
  return json.str();
}

// period_json is inserted verbatim, so the caller must pass valid JSON for it.
std::string recordingConfigJson(const RecordingConfig& recording, const std::string& period_json,
                                RecordingConfigMembers members) {
  JsonObject json;
  json
      .text("directory", recording.directory)
      .text("format", recording.format)
      .text("compression", recording.compression)
      .text("file_id", recording.file_id)
      .text("filename_pattern", recording.filename_pattern)
      .text("overwrite_policy", recording.overwrite_policy)
      .boolean("cube_timestamp_table", recording.cube_timestamp_table)
      .integer("nb_of_frames", recording.nb_of_frames)
      .raw("period", period_json)
      .integer("max_size", recording.max_size)
      .integer("max_frames_buffer", recording.max_frames_buffer)
      .text("trigger", recording.trigger)
      .integer("delay", recording.delay)
      .text("start_time", recording.start_time);
  // The guard members go after start_time, so the classic prefix is the same for both endpoints.
  if (members == RecordingConfigMembers::WithGuards) {
    json.integer("min_free_space_mb", recording.min_free_space_mb).raw("keywords", keywordsJson(recording.keywords));
  }
  return json.str();
}

}  // namespace vistar::server
