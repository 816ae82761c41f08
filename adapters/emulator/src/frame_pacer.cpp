#include "frame_pacer.hpp"

#include <algorithm>

namespace vistar::emulator {

namespace {

FramePacer::Clock::duration period(double frame_rate) {
  return std::chrono::duration_cast<FramePacer::Clock::duration>(std::chrono::duration<double>(1.0 / frame_rate));
}

}  // namespace

FramePacer::Clock::duration FramePacer::untilDue(Clock::time_point now, double frame_rate) const {
  if (frame_rate <= 0.0) return Clock::duration::zero();
  // After a raise of the rate the wait is never longer than the new period.
  return std::min(next_due_ - now, period(frame_rate));
}

void FramePacer::delivered(Clock::time_point now, double frame_rate) {
  if (frame_rate <= 0.0) {
    next_due_ = now;
    return;
  }
  next_due_ += period(frame_rate);
  if (next_due_ < now) next_due_ = now;
}

}  // namespace vistar::emulator
