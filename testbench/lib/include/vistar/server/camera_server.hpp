#pragma once
// The camera server: owns the configuration, the camera controller, the HTTP front
// end, the frame queues and the worker threads, and registers every HTTP endpoint.
// Its member functions live in several source files, one per concern.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vistar/common/queue.hpp"
#include "vistar/server/camera_controller.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/http_server.hpp"
#include "vistar/server/server_config.hpp"
#include "vistar/server/web_socket.hpp"

namespace vistar::server {

class StreamClient;

class CameraServer {
 public:
  // A ring of millisecond samples with mean, standard deviation, minimum and maximum.
  struct SlidingWindowStats {
    struct Summary {
      double mean = 0.0;
      double stddev = 0.0;
      double min = 0.0;
      double max = 0.0;
    };
    std::vector<double> samples;  // sized to the window at reset
    std::int32_t position = 0;    // next write position
    std::int32_t count = 0;       // valid samples

    void reset(std::int32_t window_size);
    void add(double value);
    Summary compute() const;
  };

  explicit CameraServer(const ServerConfig& config);
  ~CameraServer();
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // Starts the controller, the threads and the HTTP front end; false when already
  // running or when the front end cannot start (everything started is shut down again).
  bool start();
  // Stops everything in order and joins every thread. Does nothing when not running.
  void stop();
  bool isRunning() const { return running_.load(); }

  // The HTTP port actually bound (differs from the configured one for port 0).
  int httpPort() const;
  const ServerConfig& config() const { return config_; }

  // Capture thread control (serialised with each other and with /acquisition/stop).
  void startCapture();
  void stopCapture();
  void resetStatistics();
  // The /statistics/current answer.
  std::string statisticsJson();

  // Live-view previews; they use nothing of the server's state.
  // The frame's samples stretched to 8 bits between its own minimum and maximum.
  std::vector<std::uint8_t> normalizeToUint8(const DataFrame& frame) const;
  // Area-averaging shrink of an 8-bit image to the target size.
  static std::vector<std::uint8_t> downscaleGray(const std::uint8_t* image, std::int32_t width,
                                                 std::int32_t height, std::int32_t target_width,
                                                 std::int32_t target_height);
  // Grey JPEG of the frame fitted into max_width x max_height (never enlarged); the
  // encoded size goes to out_width/out_height. Empty when encoding fails.
  std::vector<std::uint8_t> encodeFrameToJpeg(const DataFrame& frame, std::int32_t quality,
                                              std::int32_t max_width, std::int32_t max_height,
                                              std::int32_t& out_width, std::int32_t& out_height) const;
  // Appends `size` bytes of `data` to the byte vector behind `context`.
  static void jpegWriteCallback(void* context, void* data, std::int32_t size);

  // The /image answer for the request text (GET path and query, or POST body).
  std::string imageJson(const std::string& request);

 private:
  using FrameQueue = common::Queue<DataFramePtr>;

  // Acquisition statistics and publishing statistics, guarded by stats_mutex_.
  struct Statistics {
    SlidingWindowStats inter_frame;
    SlidingWindowStats latency;
    SlidingWindowStats publish_interval;
    SlidingWindowStats encode_time;
    std::uint64_t frames_total = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t frames_dropped_capture = 0;
    std::uint64_t frames_dropped_recording = 0;
    std::int64_t start_time = 0;  // monotonic ns
    std::int64_t last_capture_time = 0;
    bool has_last_capture = false;
    std::uint64_t frames_published = 0;
    std::uint64_t bytes_published = 0;
    std::int64_t last_publish_start = 0;
    bool has_last_publish = false;
  };

  friend class CameraServerTestAccess;  // tests look at the queues and the live-view state

  // The image shown to live-view clients, guarded by latest_image_mutex_.
  struct LatestImage {
    std::vector<std::uint8_t> bytes;  // a JPEG file or the raw pixel bytes
    DataFramePtr frame;               // empty until the first image
    std::int32_t width = 0;           // downscaled size for JPEG, the frame's for raw
    std::int32_t height = 0;
  };

  void registerRoutes(HttpServer& http);

  // Connection and acquisition endpoints; each returns the answer's body.
  std::string handleStatus();
  std::string handleConnect();
  std::string handleDisconnect();
  std::string handleAcquisitionStart();
  std::string handleAcquisitionStop();
  std::string handleConfig();
  // Parameter endpoints.
  std::string handleParams();
  std::string handleNativeParams();
  std::pair<std::string, std::string> handleNativeParamsContent();  // content type, body
  std::string handleSet(const std::string& body);
  std::string handleResetRoi();
  std::string handleReset(const std::string& body);

  // Stops and releases whatever start() created, in stop order; safe on a half-started server.
  void shutDownParts();
  // The controller for one request or thread; null when the server is not started.
  // The copy keeps the controller alive for as long as its holder uses it.
  std::shared_ptr<CameraController> controller() const;

  // Capture thread body; holds its own reference to the controller while it runs.
  void captureFrameLoop();
  // The same with capture_control_mutex_ already held by the caller.
  void startCaptureLocked();
  void stopCaptureLocked();
  // Joins a capture thread that ended by itself (caller holds capture_control_mutex_).
  void joinCaptureThread();
  // Wakes every waiter of the publish condition without the risk of a lost wake-up.
  void wakeAllPublishWaiters();
  // True when the camera has really ended its acquisition, not merely paused it for a
  // parameter write that restarts it.
  bool acquisitionEnded(const CameraController& camera) const;

  // Publisher thread: drains the frame queue, hands every frame to the recording
  // queue and publishes the newest one at most web_interface.max_fps times a second.
  void startPublisher();
  void stopPublisher();
  void publishFrameLoop();
  // One pass after a wake-up: drain the queue, publish the newest frame, hand off all.
  void publishNewestFrame(std::int32_t max_fps, std::int64_t interval_ns, bool encode_raw, bool streaming);
  // Stores the frame as the latest image (raw bytes or JPEG); false when it is not published.
  bool storeLatestImage(const DataFramePtr& frame, bool encode_raw, std::int64_t& published_bytes);
  void recordPublishStatistics(std::int64_t start_time, std::int64_t published_bytes);
  // Queues the latest image as one message for every /stream client; drops gone clients.
  void sendToStreamClients(bool encode_raw, std::int64_t published_bytes);
  // Passes the frame to the recorder while a recording is active.
  void handOffToRecording(const DataFramePtr& frame);

  // WebSocket /stream: clients join on open and leave on close.
  bool streamingEnabled() const;
  WebSocketHandlers streamHandlers();

  ServerConfig config_;
  mutable std::mutex set_values_mutex_;  // guards config_.set_values (/set writes, /config reads)
  std::atomic<bool> running_{false};

  mutable std::mutex controller_mutex_;  // guards the pointer, not the controller
  std::shared_ptr<CameraController> controller_;
  std::unique_ptr<HttpServer> http_;

  FrameQueue frame_queue_;
  std::mutex publish_mutex_;
  std::condition_variable publish_cv_;

  // Capture state. capture_control_mutex_ serialises everything that starts, stops or
  // joins the capture thread or starts and stops the camera's acquisition (the
  // acquisition and connection endpoints and the parameter writes, which may stop and
  // restart acquisition); stopping_ refuses new captures while the server stops.
  std::mutex capture_control_mutex_;
  std::atomic<bool> capture_running_{false};
  // Parameter writes in progress that may stop and restart the camera's acquisition.
  std::atomic<int> acquisition_pauses_{0};
  bool stopping_ = false;
  std::thread capture_thread_;

  // Publisher state.
  std::atomic<bool> publisher_running_{false};
  std::thread publisher_thread_;
  std::int64_t next_publish_time_;  // monotonic ns; publisher thread only
  std::mutex latest_image_mutex_;
  LatestImage latest_image_;
  // Connected /stream clients, each with its own sender so that a slow peer never
  // holds up the publisher or the other clients.
  std::mutex client_mutex_;
  std::map<WebSocketPtr, std::unique_ptr<StreamClient>> stream_clients_;

  // Recording hand-off: the recorder drains recording_queue_ and waits on recorder_cv_.
  FrameQueue recording_queue_;
  std::mutex recorder_mutex_;
  std::condition_variable recorder_cv_;
  std::atomic<bool> recording_active_{false};
  std::atomic<std::int32_t> recording_max_frames_buffer_;  // of the active recording
  std::atomic<bool> recording_skip_silently_;
  std::atomic<std::int32_t> recording_dropped_frames_{0};
  std::int64_t last_recording_warning_time_;  // monotonic ns; publisher thread only

  mutable std::mutex stats_mutex_;
  Statistics stats_;
};

}  // namespace vistar::server
