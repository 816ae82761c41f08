#pragma once
// Finding whole log messages among the captured lines.

#include <string>

#include "capture_logger.hpp"

namespace vistar::test {

// Number of captured lines of `level` ("INFO", ...) whose message is exactly `message`.
inline std::size_t countMessage(CaptureLogger& log, const std::string& level, const std::string& message) {
  std::size_t found = 0;
  for (const std::string& line : log.lines()) {
    const bool level_matches = line.rfind(level + " ", 0) == 0;
    const bool ends_with = line.size() >= message.size() + 2 &&
                           line.compare(line.size() - message.size() - 2, 2, ": ") == 0 &&
                           line.compare(line.size() - message.size(), message.size(), message) == 0;
    if (level_matches && ends_with) ++found;
  }
  return found;
}

inline bool hasMessage(CaptureLogger& log, const std::string& level, const std::string& message) {
  return countMessage(log, level, message) > 0;
}

}  // namespace vistar::test
