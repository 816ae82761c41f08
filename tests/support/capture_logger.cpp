/*
 * Collects every line the logging library hands it into a vector guarded by a mutex, so a test can
 * search lines that other threads wrote. Write appends; lines, contains, count and indexOf read or
 * scan under the same lock. captureLog installs one instance as the process logger on its first
 * call, then on every call resets the level and empties the lines, so each caller starts from an
 * empty log.
 */
#include "capture_logger.hpp"

#include <algorithm>
#include <memory>

namespace vistar::test {

void CaptureLogger::Write(int msg_level, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The level name and a space go before the text, so one search can match the level and the
  // message together.
  lines_.push_back(std::string(nubra::fnd::LevelName(msg_level)) + " " + text);
}

void CaptureLogger::Write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(text);
}

std::vector<std::string> CaptureLogger::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool CaptureLogger::contains(const std::string& needle) { return count(needle) > 0; }

std::size_t CaptureLogger::count(const std::string& needle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
    return l.find(needle) != std::string::npos;
  }));
}

// Lines keep their order of arrival, so comparing two indexes tells which line was written first;
// -1 means no line matched.
long CaptureLogger::indexOf(const std::string& needle) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].find(needle) != std::string::npos) return static_cast<long>(i);
  }
  return -1;
}

void CaptureLogger::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

CaptureLogger& captureLog(int level) {
  // The lambda runs only on the first call: ownership moves into InstallLogger, and the raw
  // pointer kept here is what every later call uses.
  static CaptureLogger* logger = [] {
    auto owned = std::make_unique<CaptureLogger>();
    CaptureLogger* raw = owned.get();
    nubra::fnd::InstallLogger(std::move(owned));
    return raw;
  }();
  logger->level = level;
  logger->clear();
  return *logger;
}

}  // namespace vistar::test
