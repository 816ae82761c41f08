#pragma once
// The fields a /recording/start request may set, read textually from its body onto a
// copy of the configured recording section, once the body has been checked: one JSON
// object whose known members have values of their kinds.

#include <string_view>

#include "vistar/server/server_config.hpp"

namespace vistar::server {

// The configuration of the session a request asks for. An empty (or blank) body keeps
// the configured values. Throws std::invalid_argument with the message for the answer
// when the body is not a JSON object ("Request body is not a JSON object") or a known
// member's value is of the wrong kind ("Invalid 'FIELD' value: TEXT"). String fields
// apply when their quoted value is not empty; integers must be whole numbers that fit
// 32 bits; "cube_timestamp_table" takes true/false, quoted or not. skip_silently is
// never changed by a request. "keywords" (an object) adds to the configured keywords,
// replacing those of the same name; a keyword that cannot be written throws with its
// refusal ("Invalid keyword 'NAME': REASON").
RecordingConfig recordingRequestConfig(const RecordingConfig& configured, std::string_view body);

}  // namespace vistar::server
