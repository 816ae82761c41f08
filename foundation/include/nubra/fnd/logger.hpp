#pragma once
// The process-wide logger: one installed instance, written to from every thread.

#include <memory>
#include <string>

namespace nubra::fnd {

// Numeric log levels; a message is emitted when Log().level <= its level.
enum LogLevel : int {
  kTrace = 0,
  kDebug = 10,
  kInfo = 20,
  kWarning = 30,
  kError = 40,
  kOff = 100,
};

class Logger {
 public:
  virtual ~Logger() = default;

  int level = kInfo;

  // Writes a finished message of the given level (the caller has checked the level).
  virtual void Write(int msg_level, const std::string& text) = 0;
  // Writes a text without any level check.
  virtual void Write(const std::string& text) = 0;
};

// The installed logger; a stderr logger at WARNING level until one is installed.
Logger& Log();
bool HasLogger();
// Takes ownership. Loggers replaced later stay alive until exit, so a thread that
// still holds a reference to the old one never writes through a dangling pointer.
void InstallLogger(std::unique_ptr<Logger> logger);
std::unique_ptr<Logger> MakeStdoutLogger();

// The level name for a numeric level ("INFO", ...); levels between names round down.
const char* LevelName(int level);

}  // namespace nubra::fnd
