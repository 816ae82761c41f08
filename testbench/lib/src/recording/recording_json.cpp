#include "recording/recording_json.hpp"

#include "json/json_writer.hpp"

namespace vistar::server {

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
  if (members == RecordingConfigMembers::WithGuards) json.integer("min_free_space_mb", recording.min_free_space_mb);
  return json.str();
}

}  // namespace vistar::server
