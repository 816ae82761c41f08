#pragma once
// The recording section as JSON, shared by /config and /recording/config, which differ
// only in how they write the period.

#include <string>

#include "vistar/server/server_config.hpp"

namespace vistar::server {

// {"directory":...,"start_time":...}; `period_json` is the period already formatted.
std::string recordingConfigJson(const RecordingConfig& recording, const std::string& period_json);

}  // namespace vistar::server
