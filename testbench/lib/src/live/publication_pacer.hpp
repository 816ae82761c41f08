#pragma once
// Paces the live-view publications on slots one interval apart. The held frame goes at
// once when its slot has come, else at the slot; a newer frame offered meanwhile takes
// its place. After a publication the next slot is one interval after the current
// slot, and at least half an interval after the publication itself. So:
// - a frame that comes at least one interval after the last publication goes at once,
//   and no frame waits beyond the last publication plus one interval;
// - a publication up to half an interval late for its slot does not push the later
//   slots back: with the camera at the limit, one late frame (a stalled pass, a slow
//   first frame) does not delay every frame after it;
// - in the long run at most one frame per interval is published (each publication
//   moves the slot on by an interval or more); two publications are never closer
//   than half an interval, and any span of time holds at most (span + interval / 2) /
//   interval + 1 of them.
// Times are monotonic nanoseconds passed in by the caller; the publisher thread alone
// uses an instance.

#include <cstdint>
#include <optional>

#include "vistar/server/data_frame.hpp"

namespace vistar::server {

class PublicationPacer {
 public:
  // interval_ns <= 0: no limit, every frame is due at once.
  explicit PublicationPacer(std::int64_t interval_ns) : interval_ns_(interval_ns) {}

  // Holds the frame for publication, replacing an older held frame.
  void offer(DataFramePtr frame) { held_ = std::move(frame); }

  // When the held frame may be published (the lowest time when it may go at once);
  // nothing while no frame is held.
  std::optional<std::int64_t> dueTime() const;

  // The held frame when it is due at `now`, else null; taking it moves the slot on.
  DataFramePtr takeDue(std::int64_t now);

 private:
  const std::int64_t interval_ns_;
  DataFramePtr held_;
  std::optional<std::int64_t> slot_;  // nothing before the first publication: due at once
};

}  // namespace vistar::server
