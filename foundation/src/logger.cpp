/*
 * Keeps one process-wide current logger, which Log() returns, and falls back to a stderr logger at
 * the warning level until InstallLogger sets one. Installed loggers stay in the registry's owned
 * list and are never freed, so a reference Log() returned stays valid after a later install
 * replaces it. Installs take the registry mutex and publish with release; readers load with
 * acquire and take no lock.
 */
#include "nubra/fnd/logger.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace nubra::fnd {
namespace {

// Writes "LEVEL text" lines to a C stream, one whole line at a time.
class StreamLogger : public Logger {
 public:
  StreamLogger(std::FILE* stream, int initial_level) : stream_(stream) { level = initial_level; }

  void Write(int msg_level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The level name is padded to seven columns so texts line up, and the flush sends each line to
    // the stream at once.
    std::fprintf(stream_, "%-7s %s\n", LevelName(msg_level), text.c_str());
    std::fflush(stream_);
  }

  void Write(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stream_, "%s\n", text.c_str());
    std::fflush(stream_);
  }

 private:
  std::FILE* stream_;
  std::mutex mutex_;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<Logger>> owned;  // every logger ever installed
  std::atomic<Logger*> current{nullptr};
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

Logger& fallbackLogger() {
  static StreamLogger* fallback = new StreamLogger(stderr, kWarning);
  return *fallback;
}

}  // namespace

Logger& Log() {
  Logger* current = registry().current.load(std::memory_order_acquire);
  return current ? *current : fallbackLogger();
}

bool HasLogger() { return registry().current.load(std::memory_order_acquire) != nullptr; }

void InstallLogger(std::unique_ptr<Logger> logger) {
  if (!logger) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Logger* raw = logger.get();
  // Stored before publishing, so current always points into owned.
  r.owned.push_back(std::move(logger));
  r.current.store(raw, std::memory_order_release);
}

std::unique_ptr<Logger> MakeStdoutLogger() { return std::make_unique<StreamLogger>(stdout, kInfo); }

// Gives the highest threshold the level reaches, so a value between two named levels takes the
// lower name.
const char* LevelName(int level) {
  if (level >= kOff) return "OFF";
  if (level >= kError) return "ERROR";
  if (level >= kWarning) return "WARNING";
  if (level >= kInfo) return "INFO";
  if (level >= kDebug) return "DEBUG";
  return "TRACE";
}

}  // namespace nubra::fnd
