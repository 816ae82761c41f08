#pragma once
// When the next frame is due, at the set frame rate, in real time.

#include <chrono>
#include <optional>

namespace vistar::emulator {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // The first frame is due at once.
  void start(Clock::time_point now) {
    next_due_ = now;
    last_delivered_ = now;
    scheduled_rate_.reset();
  }

  // Time until the next frame is due; zero or less means it is due. A rate of 0 or
  // less means unlimited: always due. When the rate differs from the one the next frame
  // was scheduled with, the frame is rescheduled one new period after the last delivery.
  Clock::duration untilDue(Clock::time_point now, double frame_rate);

  // A frame was delivered at `now`. A late frame does not start a burst of catch-up
  // frames: at most one more frame is due at once.
  void delivered(Clock::time_point now, double frame_rate);

 private:
  Clock::time_point next_due_{};
  Clock::time_point last_delivered_{};
  std::optional<double> scheduled_rate_;  // the rate next_due_ was computed with; none before the first frame
};

}  // namespace vistar::emulator
