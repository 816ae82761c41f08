#pragma once
// The publisher thread: the single consumer of the live-view frame queue (the capture
// thread hands frames to the recording itself). The newest frame
// becomes the latest image (raw bytes or a JPEG) and is sent to the /stream clients,
// at most web_interface.max_fps times a second. /image reads the latest image.

#include <atomic>
#include <cstdint>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/publication_pacer.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/server_config.hpp"
#include "vistar/server/web_socket.hpp"

namespace vistar::server {

class AcquisitionStatistics;
class FrameChannel;

class Publisher {
 public:
  Publisher(const WebInterfaceConfig& config, bool streaming, FrameChannel& frames, AcquisitionStatistics& statistics);
  // Stops the thread if it runs.
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  void start();
  void stop();

  // The /image answer for a connected camera: the latest image, or that it is unchanged
  // since the frame id given as the "since" parameter, or that none exists yet.
  std::string imageJson(const std::string& request);
  // /stream: clients join on open and leave on close; at most max_clients at once
  // (0 or less: no bound).
  WebSocketHandlers streamHandlers(std::int32_t max_clients = 0);

  // Frame id of the latest image, or -1 before the first one.
  std::int64_t latestFrameId();
  std::size_t latestImageBytes();
  std::size_t streamClientCount();

 private:
  // The image shown to live-view clients, guarded by latest_image_mutex_.
  using ImageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  struct LatestImage {
    ImageBytes bytes;                 // a JPEG file, or the frame's own pixel bytes (raw)
    DataFramePtr frame;               // empty until the first image
    std::int32_t width = 0;           // downscaled size for JPEG, the frame's for raw
    std::int32_t height = 0;
  };

  void run();
  // Empties the queue; the newest of its frames, or null when it was empty.
  DataFramePtr takeQueuedFrames();
  // Makes the frame the latest image and sends it to the /stream clients.
  void publish(const DataFramePtr& frame);
  // Stores the frame as the latest image (raw bytes or JPEG); false when it is not published.
  bool storeLatestImage(const DataFramePtr& frame, std::int64_t& published_bytes);
  // Makes `bytes` the latest image.
  void replaceLatestImage(ImageBytes bytes, const DataFramePtr& frame, std::int32_t width, std::int32_t height);
  // A copy of the latest image's fields (its bytes are shared, not copied).
  LatestImage latestImage();
  // Queues the latest image as one message for every /stream client; drops gone clients.
  void sendToStreamClients(std::int64_t published_bytes);

  const WebInterfaceConfig config_;
  const bool encode_raw_;
  const bool streaming_;
  FrameChannel& frames_;
  AcquisitionStatistics& statistics_;

  std::atomic<bool> running_{false};
  std::thread thread_;
  PublicationPacer pacer_;  // publisher thread only; interval trunc(1e6 / max_fps) µs, none for max_fps <= 0

  std::mutex latest_image_mutex_;
  LatestImage latest_image_;
  // Connected /stream clients.
  std::mutex client_mutex_;
  std::set<WebSocketPtr> stream_clients_;
};

}  // namespace vistar::server
