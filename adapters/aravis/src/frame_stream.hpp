#pragma once
// One acquisition's stream: Aravis's receive thread fills a pool of buffers; each
// complete buffer is copied once into the server's receive buffer and handed back to
// the pool at once. Incomplete or failed buffers are counted, logged at most once a
// second, and never delivered.
//
// Thread safety: receive() is called by one thread at a time (the capture thread);
// the counters may be read from any thread.

#include <arv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "feature_catalog.hpp"
#include "frame_format.hpp"
#include "glib_error.hpp"
#include "vistar/common/frame_buffer.hpp"
#include "vistar/common/frame_info.hpp"

namespace vistar::aravis {

class FrameStream {
 public:
  // A stream of `buffer_count` buffers of `payload` bytes. Throws std::runtime_error
  // when Aravis cannot create it.
  FrameStream(ArvCamera* camera, std::size_t payload, std::int64_t buffer_count,
              std::shared_ptr<const FeatureCatalog> catalog);
  ~FrameStream();
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  // Waits up to `wait` for a buffer. A complete one is copied into `buffer` (at most
  // `capacity` bytes), `info` filled and true returned. Throws std::runtime_error for
  // a frame that does not fit or whose pixel format cannot be delivered.
  bool receive(std::chrono::microseconds wait, std::size_t capacity, common::FrameBufferView& buffer,
               common::FrameInfo& info, double exposure_us);

  std::uint64_t completed() const { return completed_.load(); }
  std::uint64_t failed() const { return failed_.load(); }
  // Frames the camera numbered but that never arrived complete: gaps in the frame ids
  // of the frames delivered (16-bit ids wrap from 65535 to 1).
  std::uint64_t missed() const { return missed_.load(); }
  // Frames Aravis had no free buffer for (every buffer was waiting to be received or
  // being copied): the ones a larger stream_buffers would have kept.
  std::uint64_t underruns() const;

 private:
  // Hands the buffer back to the pool when it leaves scope.
  struct Requeue;
  const FrameFormat& formatOf(ArvPixelFormat code);
  void countFailure(ArvBufferStatus status);
  void countGap(std::uint64_t frame_id);

  GObjectPtr<ArvStream> stream_;
  std::shared_ptr<const FeatureCatalog> catalog_;
  std::optional<ArvPixelFormat> format_code_;  // the code format_ was found for
  FrameFormat format_;
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> missed_{0};
  std::optional<std::uint64_t> last_frame_id_;
  std::uint64_t failed_since_report_ = 0;
  ArvBufferStatus last_failure_ = ARV_BUFFER_STATUS_SUCCESS;
  std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace vistar::aravis
