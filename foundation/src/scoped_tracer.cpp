/*
 * Brackets a scope with trace lines, "> entry" when built and "< entry" when destroyed; an empty
 * entry text writes neither.
 */
#include "nubra/fnd/scoped_tracer.hpp"

#include "nubra/fnd/log.hpp"

namespace nubra::fnd {

ScopedTracer::ScopedTracer(std::string entry, std::string extra)
    : entry_(std::move(entry)), extra_(std::move(extra)) {
  if (!entry_.empty()) Log().Write(kTrace, "> " + entry_);
}

ScopedTracer::~ScopedTracer() {
  if (!entry_.empty() && HasLogger() && Log().level <= kTrace) Log().Write(kTrace, "< " + entry_);
}

std::string ScopedTracer::EntryText(const char* file, int line, const char* function, const char* signature) {
  // Empty unless an installed logger traces, so the prefix is built only when it will be written.
  if (!HasLogger() || Log().level > kTrace) return {};
  return LogPrefix(file, line, function) + signature;
}

}  // namespace nubra::fnd
