/*
 * Builds each log line's prefix from current time, source location and thread name.
 */
#include <fmt/format.h>

#include "nubra/fnd/iso_time.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"

namespace nubra::fnd {

std::string LogPrefix(const char* file, int line, const char* function) {
  return fmt::format("{}:{}:{}:{}:{}: ", IsoTimeNow(6), file, line, function, ThreadName());
}

}  // namespace nubra::fnd
