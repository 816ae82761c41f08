#include "recording/recording_request.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/field_values.hpp"

namespace vistar::server {
namespace {

void applyString(std::string_view body, std::string_view key, std::string& value) {
  std::string text = rawStringField(body, key);
  if (!text.empty()) value = std::move(text);
}

void applyBool(std::string_view body, std::string_view key, bool& value) {
  auto rest = textAfterColon(body, key);
  if (!rest) return;
  const std::size_t start = rest->find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return;
  const std::string_view text = rest->substr(start);
  for (const auto& [word, meaning] : {std::pair{"true", true}, {"\"true\"", true}, {"false", false}, {"\"false\"", false}}) {
    if (text.substr(0, std::char_traits<char>::length(word)) == word) {
      value = meaning;
      return;
    }
  }
}

void applyInteger(std::string_view body, std::string_view key, std::int32_t& value) {
  if (const std::optional<std::int32_t> number = integerField(body, key)) value = *number;
}

void applyDouble(std::string_view body, std::string_view key, double& value) {
  const auto rest = textAfterColon(body, key);
  if (!rest) return;
  const std::string text(*rest);
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE) {
    const std::size_t shown = std::min<std::size_t>(text.find_first_of(",}"), 40);
    throw std::runtime_error("Invalid '" + std::string(key) + "' value: " + text.substr(0, shown));
  }
  value = number;
}

}  // namespace

RecordingConfig recordingRequestConfig(const RecordingConfig& configured, std::string_view body) {
  RecordingConfig config = configured;
  if (body.empty()) return config;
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
  return config;
}

}  // namespace vistar::server
