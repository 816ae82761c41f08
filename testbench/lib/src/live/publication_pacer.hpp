#pragma once
// Paces the live-view publications: a frame is published at once when at least one
// interval has passed since the last publication (or there was none yet); otherwise
// it is held until the last publication plus the interval, and a newer frame offered
// meanwhile takes its place. So at most one frame per interval is published, and a
// frame never waits for more than what the limit demands. Times are monotonic
// nanoseconds passed in by the caller; the publisher thread alone uses an instance.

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

  // The held frame when it is due at `now` (its publication counts from `now`), else null.
  DataFramePtr takeDue(std::int64_t now);

 private:
  const std::int64_t interval_ns_;
  DataFramePtr held_;
  std::optional<std::int64_t> last_publication_;
};

}  // namespace vistar::server
