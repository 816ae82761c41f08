#pragma once
// Per-frame write failures are logged at most once a second (per recorder thread): when
// a disk fills up at 100 frames a second, the log says so once a second with the count
// of the failures it did not show, instead of a hundred lines.

#include <chrono>
#include <cstddef>
#include <string>

#include "nubra/fnd/log.hpp"

namespace vistar::server {

class FrameFailureLog {
 public:
  // True when a failure line may be written now; `not_shown` then holds how many were
  // left out since the last one.
  static bool admit(std::size_t& not_shown) {
    State& state = threadState();
    const auto now = std::chrono::steady_clock::now();
    if (state.last != std::chrono::steady_clock::time_point{} && now - state.last < std::chrono::seconds(1)) {
      ++state.suppressed;
      return false;
    }
    not_shown = state.suppressed;
    state.suppressed = 0;
    state.last = now;
    return true;
  }

  // The next failure of this thread is logged whenever it comes.
  static void reset() { threadState() = State{}; }

  // " (N more failures not shown)", or nothing.
  static std::string notShownText(std::size_t not_shown) {
    return not_shown == 0 ? std::string() : " (" + std::to_string(not_shown) + " more failures not shown)";
  }

 private:
  struct State {
    std::chrono::steady_clock::time_point last{};
    std::size_t suppressed = 0;
  };
  static State& threadState() {
    thread_local State state;
    return state;
  }
};

}  // namespace vistar::server

// An ERROR line for a failed frame, through the once-a-second gate.
#define LOG_FRAME_FAILURE(format, ...)                                                                  \
  do {                                                                                                  \
    std::size_t vistar_not_shown = 0;                                                                   \
    if (::vistar::server::FrameFailureLog::admit(vistar_not_shown)) {                                   \
      LOG_ERROR(format "{}", __VA_ARGS__, ::vistar::server::FrameFailureLog::notShownText(vistar_not_shown)); \
    }                                                                                                   \
  } while (false)
