#include "recording/recording_hand_off.hpp"

#include <algorithm>

#include "acquisition/acquisition_statistics.hpp"
#include "nubra/fnd/log.hpp"
#include "vistar/common/time_now.hpp"

namespace vistar::server {
namespace {

constexpr double kWarningSeconds = 10.0;

}  // namespace

RecordingHandOff::RecordingHandOff(std::int32_t capacity, bool skip_silently, AcquisitionStatistics& statistics)
    : channel_("recording_queue", -1),  // unbounded itself: offer() enforces the session's capacity
      statistics_(statistics),
      capacity_(capacity),
      skip_silently_(skip_silently),
      last_warning_time_(common::TimeNow()) {}

void RecordingHandOff::open(std::int32_t capacity, bool skip_silently) {
  capacity_.store(capacity);
  skip_silently_.store(skip_silently);
  dropped_.store(0);
  active_.store(true);
}

void RecordingHandOff::close() { active_.store(false); }

void RecordingHandOff::backdateWarning(double seconds) {
  last_warning_time_.fetch_sub(static_cast<std::int64_t>(seconds * 1e9));
}

void RecordingHandOff::offer(const DataFramePtr& frame) {
  if (!active_.load()) return;
  const auto capacity = static_cast<std::size_t>(std::max<std::int32_t>(capacity_.load(), 1));
  if (channel_.queue().PushReplacingOldest(frame, capacity)) {
    dropped_.fetch_add(1);
    statistics_.recordRecordingDrop();
    if (!skip_silently_.load()) {
      const std::int64_t now = common::TimeNow();
      const double elapsed_s = static_cast<double>(now - last_warning_time_.load()) / 1e9;
      if (elapsed_s >= kWarningSeconds) {
        LOG_WARNING("Recording buffer full: {} frames dropped in the last {:.1f}s", dropped_.load(), elapsed_s);
        dropped_.store(0);
        last_warning_time_.store(now);
      }
    }
  }
  channel_.notifyOne();
}

}  // namespace vistar::server
