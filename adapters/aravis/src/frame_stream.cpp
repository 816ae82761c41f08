/*
 * Receives frames from an Aravis stream and copies each complete image into the caller's buffer.
 * The constructor fills the stream's pool; receive pops one buffer, Requeue hands it back on every
 * exit, and the buffer is either counted as a failure or resolved to a FrameFormat through the
 * catalog, copied and described in FrameInfo. The cached pixel format, the last frame id and the
 * failure report state persist across receive calls. Failure warnings are limited to one per
 * kReportPeriod, and the destructor logs any failures not yet reported.
 */
#include "frame_stream.hpp"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "frame_id_gap.hpp"
#include "nubra/fnd/log.hpp"

namespace vistar::aravis {

namespace {

// The shortest interval between two failure warnings.
constexpr auto kReportPeriod = std::chrono::seconds(1);

const char* statusText(ArvBufferStatus status) {
  switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS: return "complete";
    case ARV_BUFFER_STATUS_CLEARED: return "cleared";
    case ARV_BUFFER_STATUS_TIMEOUT: return "timed out";
    case ARV_BUFFER_STATUS_MISSING_PACKETS: return "missing packets";
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID: return "wrong packet id";
    case ARV_BUFFER_STATUS_SIZE_MISMATCH: return "larger than the buffer";
    case ARV_BUFFER_STATUS_FILLING: return "still filling";
    case ARV_BUFFER_STATUS_ABORTED: return "aborted";
    default: return "unknown status";
  }
}

}  // namespace

// The push in the destructor returns the buffer to the pool on every path out of receive,
// including the exceptions thrown by formatOf and the capacity check.
struct FrameStream::Requeue {
  ArvStream* stream;
  ArvBuffer* buffer;
  ~Requeue() { arv_stream_push_buffer(stream, buffer); }
};

FrameStream::FrameStream(ArvCamera* camera, std::size_t payload, std::int64_t buffer_count,
                         std::shared_ptr<const FeatureCatalog> catalog)
    : catalog_(std::move(catalog)) {
  GError* error = nullptr;
  // A null stream without an error still throws, through the check that follows.
  stream_.reset(arv_camera_create_stream(camera, nullptr, nullptr, &error));
  throwOnError(error, "Aravis: cannot open the camera's stream");
  if (!stream_) throw std::runtime_error("Aravis: cannot open the camera's stream");
  // Each buffer holds `payload` bytes and goes straight into the stream's pool.
  for (std::int64_t i = 0; i < buffer_count; ++i) arv_stream_push_buffer(stream_.get(), arv_buffer_new_allocate(payload));
}

FrameStream::~FrameStream() {
  // Failures counted since the last warning would otherwise never be reported.
  if (failed_since_report_ > 0)
    LOG_WARNING("Aravis: {} incomplete or failed frames not delivered (last: {})", failed_since_report_,
                statusText(last_failure_));
}

std::uint64_t FrameStream::underruns() const {
  guint64 completed = 0, failures = 0, underruns = 0;
  // Asked of Aravis on each call; only the underrun figure is returned.
  arv_stream_get_statistics(stream_.get(), &completed, &failures, &underruns);
  return underruns;
}

void FrameStream::countGap(std::uint64_t frame_id) {
  // The first frame only records its id; gaps are counted from the second. Example: last 10, then
  // 13, adds 2 to missed_.
  if (last_frame_id_) missed_.fetch_add(frameIdGap(*last_frame_id_, frame_id));
  last_frame_id_ = frame_id;
}

const FrameFormat& FrameStream::formatOf(ArvPixelFormat code) {
  // The catalog lookup and frameFormatFor run only when the pixel format code changes; a throw
  // below leaves the cached format unchanged.
  if (format_code_ && *format_code_ == code) return format_;
  const std::optional<std::string> name = catalog_->pixelFormatName(code);
  if (!name) throw std::runtime_error(fmt::format("Aravis: the camera sent frames of an unknown pixel format 0x{:08x}", code));
  const std::optional<FrameFormat> format = frameFormatFor(*name);
  if (!format)
    throw std::runtime_error(fmt::format("Aravis: frames of pixel format {} cannot be delivered (packed or unknown "
                                         "layout); choose an unpacked format such as Mono8 or Mono16",
                                         *name));
  format_ = *format;
  format_code_ = code;
  return format_;
}

void FrameStream::countFailure(ArvBufferStatus status) {
  failed_.fetch_add(1);
  ++failed_since_report_;
  last_failure_ = status;
  const auto now = std::chrono::steady_clock::now();
  // Within a second of the last warning a failure is only counted; the next warning reports how
  // many have accumulated.
  if (now - last_report_ < kReportPeriod) return;
  LOG_WARNING("Aravis: {} incomplete or failed frames not delivered (last: {})", failed_since_report_,
              statusText(status));
  failed_since_report_ = 0;
  last_report_ = now;
}

bool FrameStream::receive(std::chrono::microseconds wait, std::size_t capacity, common::FrameBufferView& buffer,
                          common::FrameInfo& info, double exposure_us) {
  ArvBuffer* popped = arv_stream_timeout_pop_buffer(stream_.get(), static_cast<guint64>(wait.count()));
  // A timeout returns false without counting anything.
  if (!popped) return false;
  Requeue requeue{stream_.get(), popped};

  const ArvBufferStatus status = arv_buffer_get_status(popped);
  // A buffer whose payload is not an image is counted as a failure even when its status is
  // complete.
  if (status != ARV_BUFFER_STATUS_SUCCESS ||
      arv_buffer_get_payload_type(popped) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE) {
    countFailure(status);
    return false;
  }
  const FrameFormat& format = formatOf(arv_buffer_get_image_pixel_format(popped));
  const std::int64_t width = arv_buffer_get_image_width(popped);
  const std::int64_t height = arv_buffer_get_image_height(popped);
  // Example: 1920 x 1080 Mono16 at 2 bytes per pixel gives 4147200 bytes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(width * height * format.bytes_per_pixel);
  std::size_t size = 0;
  const void* data = arv_buffer_get_image_data(popped, &size);
  // Missing or short image data is counted as a size mismatch and skipped, not thrown.
  if (!data || width <= 0 || height <= 0 || size < bytes) {
    countFailure(ARV_BUFFER_STATUS_SIZE_MISMATCH);
    return false;
  }
  // A frame too large for the caller's buffer throws instead; Requeue still returns the buffer to
  // the pool.
  if (bytes > capacity)
    throw std::runtime_error(
        fmt::format("Aravis: a frame of {} bytes does not fit the buffer of {} bytes", bytes, capacity));

  std::memcpy(buffer.data, data, bytes);
  // Width is given in samples: an RGB8 frame 640 pixels wide reports 1920.
  info.width = static_cast<std::int32_t>(width * format.samples_per_pixel);
  info.height = static_cast<std::int32_t>(height);
  const std::uint64_t frame_id = arv_buffer_get_frame_id(popped);
  // Only delivered frames update the last id, so frames that failed also show up as gaps in
  // missed().
  countGap(frame_id);
  info.frame_id = static_cast<std::int64_t>(frame_id);
  info.timestamp = arv_buffer_get_timestamp(popped);
  info.expo_time = exposure_us;
  info.data_type = format.data_type;
  info.data_size = bytes;
  info.metadata.clear();
  info.metadata["PixelFormat"] = format.name;
  completed_.fetch_add(1);
  return true;
}

}  // namespace vistar::aravis
