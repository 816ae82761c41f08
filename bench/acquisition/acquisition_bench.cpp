// The capture path at full speed: the emulator delivers 2048 x 2048 16-bit frames with
// the frame rate unlimited, and the server's capture thread turns each one into a
// frame record. Compared, in the same run, with the bare memory copies of the same
// frames: one 8 MiB copy into a fresh buffer per frame (the limit), the same copy into
// recycled buffers, and the two copies the path makes with the emulator as camera (the
// emulator copies each frame into the receive buffer in the capture thread, where a
// real camera's transfer costs the thread nothing).
//
// The machine may be shared, so every measurement runs in several rounds, interleaved,
// and the summary shows the best round of each; the CPU time per frame is the steadier
// figure.

#include <dirent.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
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
constexpr int kRounds = 5;

// The best round of one measurement.
struct Figures {
  double fps = 0.0;
  double cpu_ms = std::numeric_limits<double>::infinity();  // per frame

  void add(double round_fps, double round_cpu_ms) {
    fps = std::max(fps, round_fps);
    cpu_ms = std::min(cpu_ms, round_cpu_ms);
  }
};
std::map<std::string, Figures> g_best;

// CPU time of the thread named `name` in this process, in nanoseconds (0 if not found).
double threadCpuNs(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0.0;
  double cpu_ns = 0.0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(dir + "/comm"), comm);
    if (comm != name) continue;
    std::ifstream schedstat(dir + "/schedstat");
    schedstat >> cpu_ns;  // first field: time on the CPU, ns
  }
  closedir(tasks);
  return cpu_ns;
}

double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double frameCount(const std::string& statistics) {
  const std::string key = "\"frames_total\":";
  const std::size_t pos = statistics.find(key);
  return pos == std::string::npos ? 0.0 : std::strtod(statistics.c_str() + pos + key.size(), nullptr);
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
    if (started) client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->httpPort());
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

void reportRate(benchmark::State& state, const std::string& kind, double frames, double seconds, double cpu_ms) {
  const double fps = seconds > 0 ? frames / seconds : 0.0;
  const double cpu_per_frame = frames > 0 ? cpu_ms / frames : 0.0;
  g_best[kind].add(fps, cpu_per_frame);
  state.counters["frames_per_s"] = fps;
  state.counters["cpu_ms_per_frame"] = cpu_per_frame;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The server's capture thread with the emulator as camera, over a one-second window.
void capturePath(benchmark::State& state) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  UnlimitedServer server;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first frames
  const double first = server.framesCaptured();
  const double first_cpu_ns = threadCpuNs("capture");
  const long first_faults = minorFaults();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double frames = server.framesCaptured() - first;
  reportRate(state, "capture", frames, secondsSince(start), (threadCpuNs("capture") - first_cpu_ns) / 1e6);
  state.counters["faults_per_frame"] = frames > 0 ? static_cast<double>(minorFaults() - first_faults) / frames : 0.0;
}

// One 8 MiB copy per frame into a newly allocated buffer, released once a queue of the
// server's size has moved past it.
void copyIntoFreshBuffer(benchmark::State& state) {
  const std::vector<unsigned char> source(kFrameBytes, 7);
  std::deque<std::vector<unsigned char>> queue;
  const auto start = std::chrono::steady_clock::now();
  const double start_cpu = processCpuMs();
  for (auto _ : state) {
    queue.emplace_back(source.begin(), source.end());
    if (queue.size() > static_cast<std::size_t>(kQueueSize)) queue.pop_front();
    benchmark::DoNotOptimize(queue.back().data());
  }
  reportRate(state, "fresh", static_cast<double>(state.iterations()), secondsSince(start), processCpuMs() - start_cpu);
}

// The same copy into as many reused buffers as the queue holds.
void copyIntoRecycledBuffer(benchmark::State& state) {
  const std::vector<unsigned char> source(kFrameBytes, 7);
  std::vector<std::vector<unsigned char>> buffers(kQueueSize + 1, std::vector<unsigned char>(kFrameBytes));
  std::size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  const double start_cpu = processCpuMs();
  for (auto _ : state) {
    std::memcpy(buffers[next].data(), source.data(), kFrameBytes);
    benchmark::DoNotOptimize(buffers[next].data());
    next = (next + 1) % buffers.size();
  }
  reportRate(state, "recycled", static_cast<double>(state.iterations()), secondsSince(start),
             processCpuMs() - start_cpu);
}

// The two copies of the path with the emulator: into the receive buffer, then into a
// fresh buffer.
void cameraAndCaptureCopies(benchmark::State& state) {
  const std::vector<unsigned char> image(kFrameBytes, 7);
  std::vector<unsigned char> receive_buffer(32u << 20);
  std::deque<std::vector<unsigned char>> queue;
  const auto start = std::chrono::steady_clock::now();
  const double start_cpu = processCpuMs();
  for (auto _ : state) {
    std::memcpy(receive_buffer.data(), image.data(), kFrameBytes);
    queue.emplace_back(receive_buffer.begin(), receive_buffer.begin() + kFrameBytes);
    if (queue.size() > static_cast<std::size_t>(kQueueSize)) queue.pop_front();
    benchmark::DoNotOptimize(queue.back().data());
  }
  reportRate(state, "two", static_cast<double>(state.iterations()), secondsSince(start), processCpuMs() - start_cpu);
}

void printSummary() {
  const Figures& capture = g_best["capture"];
  if (capture.fps <= 0) return;
  std::printf("\nBest of %d rounds, 8 MiB frames    %10s %14s %16s\n", kRounds, "frames/s", "CPU ms/frame",
              "capture at (CPU)");
  std::printf("%-34s %10.1f %14.3f\n", "capture path", capture.fps, capture.cpu_ms);
  const std::pair<const char*, const char*> references[] = {
      {"fresh", "limit: one copy, fresh buffer"},
      {"recycled", "one copy, recycled buffer"},
      {"two", "emulator copy + copy, fresh"},
  };
  for (const auto& [kind, label] : references) {
    const Figures& f = g_best[kind];
    std::printf("%-34s %10.1f %14.3f %15.0f%%\n", label, f.fps, f.cpu_ms, 100.0 * f.cpu_ms / capture.cpu_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 1; round <= kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("CapturePath" + suffix).c_str(), capturePath)
        ->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CopyIntoFreshBuffer" + suffix).c_str(), copyIntoFreshBuffer)
        ->UseRealTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CopyIntoRecycledBuffer" + suffix).c_str(), copyIntoRecycledBuffer)
        ->UseRealTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EmulatorAndCaptureCopies" + suffix).c_str(), cameraAndCaptureCopies)
        ->UseRealTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
