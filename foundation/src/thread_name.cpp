#include "nubra/fnd/thread_name.hpp"

#include <pthread.h>

namespace nubra::fnd {

// Names longer than 15 bytes are cut when set, and a failed read gives an empty string.
std::string ThreadName() {
  char buffer[32] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

void SetThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace nubra::fnd
