// Fuzzes the textual request-field reader with arbitrary bodies: no crash, no read out
// of range, and every field it reports is a piece of the body.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/request_fields.hpp"
#include "recording/recording_request.hpp"

using namespace vistar::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const SetRequest set = parseSetRequest(body);
  if (set.error.empty()) {
    if (set.name.size() > kMaxSetFieldBytes || set.value.size() > kMaxSetFieldBytes) std::abort();
    if (body.find(set.value) == std::string_view::npos) std::abort();
  } else if (!set.name.empty() || !set.value.empty()) {
    std::abort();
  }
  const ResetRequest reset = parseResetRequest(body);
  for (const std::string& name : reset.names) {
    if (body.find(name) == std::string_view::npos) std::abort();
  }
  for (const char* key : {"name", "value", "names", "format", "x"}) {
    const FieldText field = findField(body, key, FieldEnd::CommaOrBrace);
    if (field.status == FieldText::Status::found && body.find(field.text) == std::string_view::npos) std::abort();
    findField(body, key, FieldEnd::Brace);
    findArrayField(body, key);
  }
  quotedTexts(body);
  try {
    recordingRequestConfig(RecordingConfig{}, body);
  } catch (const std::runtime_error&) {
    // an unreadable period is refused with an error: expected
  }
  return 0;
}
