// Publication rate with /stream viewers: the emulator camera at 30 frames/s of 2048 x
// 2048 UInt16, web_interface.max_fps 30, and 0, 1 or 10 WebSocket viewers that read
// every message they get as fast as they can. Viewers must not slow publication: the
// publications per second (the server's own count of published frames over a window)
// with viewers are set beside those without, in one run, rounds interleaved, the best
// round of each kept. Viewers that cannot keep up get fewer messages (messages_per_s).
//
// Run: build-test/bench/live/stream_viewers_bench [--benchmark_filter=Raw]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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

constexpr int kCameraFps = 30;
constexpr int kMaxFps = 30;
constexpr int kRounds = 3;
constexpr auto kSettle = std::chrono::milliseconds(700);
constexpr auto kWindow = std::chrono::seconds(3);

// A /stream client that reads and drops every message on a thread of its own.
class Viewer {
 public:
  Viewer(int port, const std::string& target) {
    namespace net = boost::asio;
    ws_.next_layer().connect(
        net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.read_message_max(64u << 20);
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    thread_ = std::thread([this] { run(); });
  }
  ~Viewer() {
    boost::beast::error_code ignored;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);  // ends the blocking read
    thread_.join();
  }
  std::uint64_t messages() const { return messages_.load(); }

 private:
  void run() {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    for (;;) {
      ws_.read(buffer, ec);
      if (ec) return;
      buffer.consume(buffer.size());
      messages_.fetch_add(1);
    }
  }

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
  std::atomic<std::uint64_t> messages_{0};
  std::thread thread_;
};

struct Round {
  double publications_per_s = 0.0;
  double messages_per_s = 0.0;  // per viewer, on average
};

Round measure(CameraServer& server, int viewers, const std::string& target) {
  std::vector<std::unique_ptr<Viewer>> clients;
  for (int i = 0; i < viewers; ++i) clients.push_back(std::make_unique<Viewer>(server.httpPort(), target));
  while (Access::publisher(server).streamClientCount() != static_cast<std::size_t>(viewers)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(kSettle);
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t published_before = Access::statistics(server).framesPublished();
  std::uint64_t received_before = 0;
  for (const auto& client : clients) received_before += client->messages();
  std::this_thread::sleep_for(kWindow);
  const std::uint64_t published = Access::statistics(server).framesPublished() - published_before;
  std::uint64_t received = 0;
  for (const auto& client : clients) received += client->messages();
  received -= received_before;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  clients.clear();
  while (Access::publisher(server).streamClientCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Round round;
  round.publications_per_s = static_cast<double>(published) / seconds;
  round.messages_per_s = viewers > 0 ? static_cast<double>(received) / seconds / viewers : 0.0;
  return round;
}

void viewersBeside(benchmark::State& state, const char* compression, const std::string& target) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  const vistar::server::ServerConfig config = vistar::bench::streamingServerConfig(kCameraFps, kMaxFps, compression);

  std::cout.setstate(std::ios::failbit);  // the loader's and front end's progress lines
  CameraServer server(config);
  if (!server.start()) throw std::runtime_error("server did not start");
  Access::controller(server)->startAcquisition();
  server.startCapture();

  const std::vector<int> viewer_counts = {0, 1, 10};
  std::map<int, Round> best;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (const int viewers : viewer_counts) {
        const Round measured = measure(server, viewers, target);
        Round& kept = best[viewers];
        if (measured.publications_per_s > kept.publications_per_s) kept = measured;
      }
    }
  }
  server.stopCapture();
  Access::controller(server)->stopAcquisition();
  server.stop();
  std::cout.clear();

  for (const int viewers : viewer_counts) {
    const std::string name = std::to_string(viewers) + "_viewers";
    state.counters["pub_per_s_" + name] = best[viewers].publications_per_s;
    if (viewers > 0) state.counters["msg_per_s_" + name] = best[viewers].messages_per_s;
  }
  state.counters["ratio_10_viewers_to_0"] =
      best[0].publications_per_s > 0 ? best[10].publications_per_s / best[0].publications_per_s : 0.0;
  state.counters["ratio_10_viewers_to_max_fps"] = best[10].publications_per_s / kMaxFps;
}

// Whole raw frames as text messages (8 MiB of samples, 11 MB of base64 each).
void BM_ViewersRawText(benchmark::State& state) { viewersBeside(state, "raw", "/stream"); }
// The same frames as binary messages.
void BM_ViewersRawBinary(benchmark::State& state) { viewersBeside(state, "raw", "/stream?format=binary"); }
// Binned samples (410 x 410), binary.
void BM_ViewersRawBinnedBinary(benchmark::State& state) {
  viewersBeside(state, "raw_binned", "/stream?format=binary");
}
// JPEG previews as text messages.
void BM_ViewersJpegText(benchmark::State& state) { viewersBeside(state, "jpeg", "/stream"); }

}  // namespace

BENCHMARK(BM_ViewersRawText)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ViewersRawBinary)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ViewersRawBinnedBinary)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ViewersJpegText)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
