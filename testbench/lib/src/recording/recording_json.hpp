#pragma once
// The recording section as JSON, shared by /config and /recording/config, which differ
// only in how they write the period.

#include <string>

#include "vistar/server/server_config.hpp"

namespace vistar::server {

// /config shows the section's classic members only; /recording/config also the guard's
// limit and the operator keywords after them.
enum class RecordingConfigMembers { Classic, WithGuards };

// {"NAME":value,...} in name order: texts as strings, numbers, logicals as true/false.
std::string keywordsJson(const KeywordMap& keywords);

// {"directory":...,"start_time":...}; `period_json` is the period already formatted.
std::string recordingConfigJson(const RecordingConfig& recording, const std::string& period_json,
                                RecordingConfigMembers members = RecordingConfigMembers::Classic);

}  // namespace vistar::server
