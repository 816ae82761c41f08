#pragma once
// The publisher thread: the single consumer of the live-view frame queue (the capture
// thread hands frames to the recording itself). The newest frame becomes the latest
// image (raw samples, binned samples or a JPEG), at most web_interface.max_fps times a
// second. Its messages are built once, off this thread, by whoever first needs them
// (the stream sender's thread for /stream clients, an /image request), and shared:
// viewers never slow publication.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/live_image.hpp"
#include "live/publication_pacer.hpp"
#include "live/stream_sender.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/http_server.hpp"
#include "vistar/server/preview_stretch.hpp"
#include "vistar/server/server_config.hpp"
#include "vistar/server/web_socket.hpp"

namespace vistar::server {

class AcquisitionStatistics;
class FrameChannel;

// How web_interface.compression asks the live view to be encoded: "raw" the frame's
// samples, "raw_binned" its samples averaged into the live-view box, any other value JPEG.
enum class LiveEncoding { Raw, RawBinned, Jpeg };
LiveEncoding liveEncoding(const std::string& compression);

class Publisher {
 public:
  Publisher(const WebInterfaceConfig& config, bool streaming, FrameChannel& frames, AcquisitionStatistics& statistics);
  // Stops the threads if they run.
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  void start();
  void stop();

  // The /image answer for a connected camera: the latest image, or that it is unchanged
  // since the frame id given as the "since" parameter, or that none exists yet. The
  // image's text is shared with the /stream text message and every other answer.
  SharedJsonAnswer imageAnswer(const std::string& request);
  // /stream: clients join on open and leave on close; at most max_clients at once
  // (0 or less: no bound). A client that opens /stream?format=binary gets binary
  // messages, every other one text messages.
  WebSocketHandlers streamHandlers(std::int32_t max_clients = 0);

  // Frame id of the latest image, or -1 before the first one.
  std::int64_t latestFrameId();
  std::size_t latestImageBytes();
  std::size_t streamClientCount();

 private:
  void run();
  // Empties the queue; the newest of its frames, or null when it was empty.
  DataFramePtr takeQueuedFrames();
  // Makes the frame the latest image and hands it to the stream sender.
  void publish(const DataFramePtr& frame);
  // The frame's live image (raw, binned or JPEG); null when it is not published.
  LiveImagePtr makeImage(const DataFramePtr& frame) const;
  // Checks that the frame's buffer holds its samples (logged when not).
  static bool holdsItsSamples(const DataFrame& frame);
  void replaceLatestImage(LiveImagePtr image);
  LiveImagePtr latestImage();

  const WebInterfaceConfig config_;
  const LiveEncoding encoding_;
  const PreviewStretch stretch_;
  const bool streaming_;
  FrameChannel& frames_;
  AcquisitionStatistics& statistics_;

  std::atomic<bool> running_{false};
  std::thread thread_;
  PublicationPacer pacer_;  // publisher thread only; interval trunc(1e6 / max_fps) µs, none for max_fps <= 0

  std::mutex latest_image_mutex_;
  LiveImagePtr latest_image_;  // guarded by latest_image_mutex_; null until the first image
  StreamSender sender_;        // the /stream clients
};

}  // namespace vistar::server
