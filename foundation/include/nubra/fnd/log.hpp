#pragma once
// Logging macros: the message is formatted only when its level is enabled, and is
// prefixed with time, source file, line, function and thread name.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "nubra/fnd/logger.hpp"

namespace nubra::fnd {

// "<IsoTimeNow(6)>:<file>:<line>:<function>:<thread>: "
std::string LogPrefix(const char* file, int line, const char* function);

inline bool LogEnabled(int level) { return Log().level <= level; }

template <typename... Args>
void LogAt(int level, const char* file, int line, const char* function,
           fmt::format_string<Args...> format, Args&&... args) {
  Logger& logger = Log();
  if (logger.level > level) return;
  logger.Write(level, LogPrefix(file, line, function) + fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace nubra::fnd

#define NUBRA_LOG_AT(level, ...) ::nubra::fnd::LogAt((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LOG_TRACE(...) NUBRA_LOG_AT(::nubra::fnd::kTrace, __VA_ARGS__)
#define LOG_DEBUG(...) NUBRA_LOG_AT(::nubra::fnd::kDebug, __VA_ARGS__)
#define LOG_INFO(...) NUBRA_LOG_AT(::nubra::fnd::kInfo, __VA_ARGS__)
#define LOG_WARNING(...) NUBRA_LOG_AT(::nubra::fnd::kWarning, __VA_ARGS__)
#define LOG_ERROR(...) NUBRA_LOG_AT(::nubra::fnd::kError, __VA_ARGS__)
