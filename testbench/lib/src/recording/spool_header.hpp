#pragma once
// What a cube's session wanted, kept at the start of its spool file so that a cube
// interrupted by a kill is completed as its session would have completed it: whether
// the TIMESTAMPS table is written, the camera name and the session's extra header
// keywords (the camera's and the operator's).

#include <optional>
#include <string>

#include "vistar/server/header_keyword.hpp"

namespace vistar::server {

struct SpoolHeader {
  bool table = false;  // the TIMESTAMPS table is written
  std::string camera;
  HeaderKeywords keywords;
};

// The header as bytes: lengths and numbers in the machine's own order (the file never
// leaves the machine that wrote it).
std::string encodeSpoolHeader(const SpoolHeader& header);
// The header of `bytes`; nothing when they are not one encodeSpoolHeader made.
std::optional<SpoolHeader> decodeSpoolHeader(const std::string& bytes);

}  // namespace vistar::server
