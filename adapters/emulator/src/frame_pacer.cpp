/*
 * Implements FramePacer's schedule: untilDue measures the time left until next_due_, and delivered
 * advances next_due_ by one period.
 */
#include "frame_pacer.hpp"

namespace vistar::emulator {

namespace {

FramePacer::Clock::duration period(double frame_rate) {
  return std::chrono::duration_cast<FramePacer::Clock::duration>(std::chrono::duration<double>(1.0 / frame_rate));
}

}  // namespace

FramePacer::Clock::duration FramePacer::untilDue(Clock::time_point now, double frame_rate) {
  if (frame_rate <= 0.0) return Clock::duration::zero();
  if (!scheduled_rate_) {
    scheduled_rate_ = frame_rate;  // the first frame stays due at once
  } else if (*scheduled_rate_ != frame_rate) {
    // Switching from 10 to 20 fps reschedules 50 ms after the last delivery, instead of keeping
    // the slot of the old 100 ms period.
    next_due_ = last_delivered_ + period(frame_rate);
    scheduled_rate_ = frame_rate;
  }
  return next_due_ - now;
}

void FramePacer::delivered(Clock::time_point now, double frame_rate) {
  last_delivered_ = now;
  scheduled_rate_ = frame_rate;
  if (frame_rate <= 0.0) {
    next_due_ = now;
    return;
  }
  next_due_ += period(frame_rate);
  // A late frame moves the schedule up to now, so no backlog of due frames builds up.
  if (next_due_ < now) next_due_ = now;
}

}  // namespace vistar::emulator
