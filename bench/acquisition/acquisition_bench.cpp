// The capture path at full speed: the emulator delivers 2048 x 2048 16-bit frames with
// the frame rate unlimited, and the server's capture thread turns each one into a
// frame record. Compared, in the same run, with the bare memory copies the same frames
// need: one 8 MiB copy into a fresh buffer per frame (the limit the capture path
// works against), and the same copy into recycled buffers.

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "nubra/fnd/logger.hpp"
#include "vistar/server/camera_server.hpp"

namespace {

constexpr std::size_t kFrameBytes = 2048u * 2048u * 2u;  // 8 MiB
constexpr int kQueueSize = 10;                            // the server's default frame queue

// Frames per second of each benchmark, for the summary printed at the end.
double g_capture_fps = 0.0;
double g_fresh_copy_fps = 0.0;
double g_recycled_copy_fps = 0.0;

double frameCount(const std::string& statistics) {
  const std::string key = "\"frames_total\":";
  const std::size_t pos = statistics.find(key);
  return pos == std::string::npos ? 0.0 : std::strtod(statistics.c_str() + pos + key.size(), nullptr);
}

double ratePerSecond(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0.0;
}

// A started server whose emulator acquires full frames as fast as they can be taken.
class UnlimitedServer {
 public:
  UnlimitedServer() {
    vistar::server::ServerConfig config;
    config.camera_name = "bench";
    config.uri = "emulator://0";
    config.adapter.library = EMULATOR_PLUGIN;
    config.adapter.preconfig = {{"AcquisitionFrameRate", "0"}, {"PixelFormat", "Mono16"}};
    config.acquisition.frame_queue_size = kQueueSize;
    config.telemetry.enabled = false;
    config.recording.directory = "/tmp";
    config.http_server.host = "127.0.0.1";
    config.http_server.port = 0;
    server_ = std::make_unique<vistar::server::CameraServer>(config);
    std::cout.setstate(std::ios::failbit);  // the loader's progress lines
    const bool started = server_->start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->httpPort());
    const bool connected = started && post("/connect").find("\"connected\":true") != std::string::npos;
    std::cout.clear();
    if (!connected) throw std::runtime_error("the emulator did not connect");
    if (post("/acquisition/start").find("\"ok\"") == std::string::npos) throw std::runtime_error("no acquisition");
  }
  ~UnlimitedServer() {
    post("/acquisition/stop");
    client_.reset();
    server_->stop();
  }

  double framesCaptured() { return frameCount(server_->statisticsJson()); }

 private:
  std::string post(const std::string& path) {
    auto response = client_->Post(path.c_str(), "", "application/json");
    return response ? response->body : std::string();
  }

  std::unique_ptr<vistar::server::CameraServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

void BM_CapturePath(benchmark::State& state) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  UnlimitedServer server;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first frames
  const double first = server.framesCaptured();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double frames = server.framesCaptured() - first;
  g_capture_fps = frames / seconds;
  state.counters["frames_per_s"] = g_capture_fps;
  state.counters["ms_per_frame"] = frames > 0 ? 1000.0 * seconds / frames : 0.0;
  state.counters["MiB_per_s"] = g_capture_fps * kFrameBytes / 1048576.0;
}

// One 8 MiB copy per frame into a newly allocated buffer, released once a queue of the
// server's size has moved past it.
void BM_CopyIntoFreshBuffer(benchmark::State& state) {
  const std::vector<unsigned char> source(kFrameBytes, 7);
  std::deque<std::vector<unsigned char>> queue;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    queue.emplace_back(source.begin(), source.end());
    if (queue.size() > static_cast<std::size_t>(kQueueSize)) queue.pop_front();
    benchmark::DoNotOptimize(queue.back().data());
  }
  g_fresh_copy_fps = ratePerSecond(state, start);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrameBytes));
}

// The same copy into buffers that are reused (already in memory), as many as the queue holds.
void BM_CopyIntoRecycledBuffer(benchmark::State& state) {
  const std::vector<unsigned char> source(kFrameBytes, 7);
  std::vector<std::vector<unsigned char>> buffers(kQueueSize + 1, std::vector<unsigned char>(kFrameBytes));
  std::size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(buffers[next].data(), source.data(), kFrameBytes);
    benchmark::DoNotOptimize(buffers[next].data());
    next = (next + 1) % buffers.size();
  }
  g_recycled_copy_fps = ratePerSecond(state, start);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrameBytes));
}

}  // namespace

BENCHMARK(BM_CapturePath)->UseRealTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyIntoFreshBuffer)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyIntoRecycledBuffer)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_capture_fps > 0 && g_fresh_copy_fps > 0 && g_recycled_copy_fps > 0) {
    std::printf("\nCapture path: %.1f frames/s (%.2f ms per 8 MiB frame)\n", g_capture_fps, 1000.0 / g_capture_fps);
    std::printf("Bare copy into a fresh buffer: %.1f frames/s (%.2f ms per frame); capture path at %.0f%% of it\n",
                g_fresh_copy_fps, 1000.0 / g_fresh_copy_fps, 100.0 * g_capture_fps / g_fresh_copy_fps);
    std::printf("Bare copy into a recycled buffer: %.1f frames/s (%.2f ms per frame); capture path at %.0f%% of it\n",
                g_recycled_copy_fps, 1000.0 / g_recycled_copy_fps, 100.0 * g_capture_fps / g_recycled_copy_fps);
  }
  return 0;
}
