// Live-view latency: from the moment the emulator camera stamps a frame to the moment a
// WebSocket client of /stream has received the frame's message.
//
// The server runs in this process with the emulator camera (2048 x 2048 UInt16 frames).
// The capture time of a frame is its camera timestamp: the emulator reads the system
// clock when it has copied the frame into the server's receive buffer. To learn it per
// frame id, this program plays the recorder: with the recording hand-off switched on,
// every frame (with its timestamp) reaches the recording queue, which a thread drains.
// The client, a Boost.Beast WebSocket client on loopback, reads the system clock as soon
// as a message is complete and takes the frame id from the message. Latency = receipt
// time - camera timestamp, both on the system clock of one machine.
//
// It covers the capture thread's copy, the frame queue, the publisher's rate limit and
// drain, the preview (JPEG or raw copy), base64, the message, the WebSocket send and
// the client's receipt; it does not cover a browser's decoding and drawing.
//
// The first kWarmUp messages of a run are left out of the statistics (their largest
// latency is reported as warmup_max_ms): they pay for first-time allocations and page
// faults of the 8 MiB frame buffers, not for the steady live view.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "camera_server_test_access.hpp"
#include "nubra/fnd/logger.hpp"
#include "streaming_server_config.hpp"
#include "vistar/server/camera_server.hpp"

namespace {

using vistar::server::CameraServer;
using Access = vistar::server::CameraServerTestAccess;

constexpr std::size_t kWarmUp = 10;
constexpr std::size_t kSamples = 150;
constexpr auto kRunLimit = std::chrono::seconds(120);

std::int64_t systemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Receipt times of /stream messages by frame id, read on a thread of its own.
class StreamReceiver {
 public:
  explicit StreamReceiver(int port) {
    namespace net = boost::asio;
    ws_.next_layer().connect(
        net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/stream");
    thread_ = std::thread([this] { run(); });
  }
  ~StreamReceiver() {
    boost::beast::error_code ignored;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);  // ends the blocking read
    thread_.join();
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> receipts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return receipts_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return receipts_.size();
  }

 private:
  void run() {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    for (;;) {
      ws_.read(buffer, ec);
      const std::int64_t received = systemNowNs();
      if (ec) return;
      const auto data = buffer.data();  // a flat buffer: one piece
      const std::string head(static_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 200));
      buffer.consume(buffer.size());
      const auto at = head.find("\"frame_id\":");
      if (at == std::string::npos) continue;
      const std::int64_t id = std::strtoll(head.c_str() + at + 11, nullptr, 10);
      std::lock_guard<std::mutex> lock(mutex_);
      receipts_.emplace_back(id, received);
    }
  }

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
  std::mutex mutex_;
  std::vector<std::pair<std::int64_t, std::int64_t>> receipts_;
  std::thread thread_;
};

// Drains the recording queue, remembering each frame's camera timestamp.
class TimestampRecorder {
 public:
  explicit TimestampRecorder(CameraServer& server) : server_(server), thread_([this] { run(); }) {}
  ~TimestampRecorder() {
    running_.store(false);
    thread_.join();
  }
  std::unordered_map<std::int64_t, std::int64_t> timestamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps_;
  }

 private:
  void run() {
    while (running_.load()) {
      for (const auto& frame : Access::takeRecorded(server_)) {
        std::lock_guard<std::mutex> lock(mutex_);
        timestamps_[frame->frame_id] = frame->camera_timestamp;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  CameraServer& server_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::unordered_map<std::int64_t, std::int64_t> timestamps_;
  std::thread thread_;
};

double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0.0;
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// start_delay: waited between the server's start and the camera's, so that runs start
// the camera at different moments within a publishing interval.
void streamLatency(benchmark::State& state, int camera_fps, int max_fps, const char* compression,
                   std::chrono::microseconds start_delay) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  vistar::server::ServerConfig config = vistar::bench::streamingServerConfig(camera_fps, max_fps, compression);
  config.recording.max_frames_buffer = 100000;

  std::cout.setstate(std::ios::failbit);  // the loader's and front end's progress lines
  CameraServer server(config);
  if (!server.start()) throw std::runtime_error("server did not start");
  Access::setRecording(server, true, 100000);
  TimestampRecorder recorder(server);
  StreamReceiver receiver(server.httpPort());
  while (Access::publisher(server).streamClientCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<double> latencies_ms;
  double seconds = 0.0;
  for (auto _ : state) {
    std::this_thread::sleep_for(start_delay);
    const auto started = std::chrono::steady_clock::now();
    Access::controller(server)->startAcquisition();
    server.startCapture();
    while (receiver.count() < kWarmUp + kSamples && std::chrono::steady_clock::now() - started < kRunLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    server.stopCapture();
    Access::controller(server)->stopAcquisition();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the recorder catches up
    state.SetIterationTime(seconds);
  }
  const auto timestamps = recorder.timestamps();
  const auto receipts = receiver.receipts();
  double warmup_max_ms = 0.0;
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    const auto it = timestamps.find(receipts[i].first);
    if (it == timestamps.end()) continue;
    const double latency_ms = static_cast<double>(receipts[i].second - it->second) / 1e6;
    if (i < kWarmUp) {
      warmup_max_ms = std::max(warmup_max_ms, latency_ms);
    } else {
      latencies_ms.push_back(latency_ms);
    }
  }
  server.stop();
  std::cout.clear();

  std::sort(latencies_ms.begin(), latencies_ms.end());
  state.counters["median_ms"] = percentile(latencies_ms, 0.50);
  state.counters["p99_ms"] = percentile(latencies_ms, 0.99);
  state.counters["max_ms"] = latencies_ms.empty() ? 0.0 : latencies_ms.back();
  state.counters["min_ms"] = latencies_ms.empty() ? 0.0 : latencies_ms.front();
  state.counters["samples"] = static_cast<double>(latencies_ms.size());
  state.counters["warmup_max_ms"] = warmup_max_ms;
  state.counters["messages_per_s"] = seconds > 0 ? static_cast<double>(receiver.count()) / seconds : 0.0;
}

// The camera runs at the publishing limit (camera_fps = max_fps): every frame could be
// shown, so any wait the rate limit adds shows up in the latency. Each rate runs four
// times, the camera starting 0, 1/4, 1/2 and 3/4 of an interval later than in the first.
std::chrono::microseconds startDelay(const benchmark::State& state) {
  return std::chrono::microseconds(1000000 / state.range(0) * state.range(1) / 100);
}

// JPEG previews, the default live view.
void BM_StreamLatencyJpeg(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  streamLatency(state, fps, fps, "jpeg", startDelay(state));
}
// Raw frames (8 MiB each).
void BM_StreamLatencyRaw(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  streamLatency(state, fps, fps, "raw", startDelay(state));
}

void rates(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"fps", "delay_pct"});
  for (const int fps : {5, 30}) {
    for (const int delay_pct : {0, 25, 50, 75}) bench->Args({fps, delay_pct});
  }
  bench->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

}  // namespace

BENCHMARK(BM_StreamLatencyJpeg)->Apply(rates);
BENCHMARK(BM_StreamLatencyRaw)->Apply(rates);

BENCHMARK_MAIN();
