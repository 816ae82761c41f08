#pragma once
// The fields a /recording/start request may set, read textually from its body onto a
// copy of the configured recording section.

#include <string_view>

#include "vistar/server/server_config.hpp"

namespace vistar::server {

// The configuration of the session a request asks for. String fields apply when their
// quoted value is not empty; integers when the text after the colon starts with one;
// "cube_timestamp_table" takes true/false, quoted or not. A "period" that is not a
// number throws std::runtime_error. skip_silently is never changed by a request.
RecordingConfig recordingRequestConfig(const RecordingConfig& configured, std::string_view body);

}  // namespace vistar::server
