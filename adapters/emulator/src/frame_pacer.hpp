#pragma once
// When the next frame is due, at the set frame rate, in real time.

#include <chrono>

namespace vistar::emulator {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // The first frame is due at once.
  void start(Clock::time_point now) { next_due_ = now; }

  // Time until the next frame is due; zero or less means it is due. A rate of 0 or
  // less means unlimited: always due.
  Clock::duration untilDue(Clock::time_point now, double frame_rate) const;

  // A frame was delivered at `now`. A late frame does not start a burst of catch-up
  // frames: at most one more frame is due at once.
  void delivered(Clock::time_point now, double frame_rate);

 private:
  Clock::time_point next_due_{};
};

}  // namespace vistar::emulator
