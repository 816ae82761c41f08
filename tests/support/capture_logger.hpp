#pragma once
// A logger for tests: keeps every line it is given so that tests can look for them.

#include <mutex>
#include <string>
#include <vector>

#include "nubra/fnd/logger.hpp"

namespace vistar::test {

class CaptureLogger : public nubra::fnd::Logger {
 public:
  void Write(int msg_level, const std::string& text) override;
  void Write(const std::string& text) override;

  std::vector<std::string> lines();
  // True when some line contains `needle`.
  bool contains(const std::string& needle);
  std::size_t count(const std::string& needle);
  // Position of the first line containing `needle`, or -1.
  long indexOf(const std::string& needle);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs the process's capturing logger (once), clears it and sets its level.
CaptureLogger& captureLog(int level = nubra::fnd::kTrace);

}  // namespace vistar::test
