#pragma once
// Traces entry and exit of a function at TRACE level. Costs two empty strings when
// tracing is off.

#include <string>

namespace nubra::fnd {

class ScopedTracer {
 public:
  // `entry`: the log prefix and the function's signature when TRACE is enabled, else empty.
  ScopedTracer(std::string entry, std::string extra);
  ~ScopedTracer();
  ScopedTracer(const ScopedTracer&) = delete;
  ScopedTracer& operator=(const ScopedTracer&) = delete;

  // The entry text for a traced function, or "" when tracing is off.
  static std::string EntryText(const char* file, int line, const char* function, const char* signature);

 private:
  std::string entry_;
  std::string extra_;
};

}  // namespace nubra::fnd

#define NUBRA_TRACE_SCOPE()                                                                      \
  ::nubra::fnd::ScopedTracer nubra_scoped_tracer_(                                               \
      ::nubra::fnd::ScopedTracer::EntryText(__FILE__, __LINE__, __func__, __PRETTY_FUNCTION__), \
      std::string())
