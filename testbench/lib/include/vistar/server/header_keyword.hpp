#pragma once
// Keywords the recorder adds to the header of every recorded image besides its own:
// those read from the camera at the start of a session and the operator's (site-wide
// ones from recording.keywords, a session's own from its start request).

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vistar::server {

// A text, a whole or a real number, or a logical (FITS T/F). A text must be built as a
// std::string: a character literal would become the logical.
using KeywordValue = std::variant<std::string, std::int64_t, double, bool>;

// Operator keywords by name.
using KeywordMap = std::map<std::string, KeywordValue>;

// One keyword as it is written, with its comment.
struct HeaderKeyword {
  std::string name;
  KeywordValue value;
  std::string comment;
};

using HeaderKeywords = std::vector<HeaderKeyword>;

}  // namespace vistar::server
