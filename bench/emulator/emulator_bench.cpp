// How fast the emulator delivers full 2048 x 2048 frames into the server's 32 MiB
// receive buffer, with the frame rate unlimited (AcquisitionFrameRate 0), and how long a
// change of exposure takes while acquiring (the star field is rendered again for the
// new exposure before the write returns), beside the delivery of one frame.

#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "nubra/fnd/logger.hpp"
#include "vistar/server/camera_controller.hpp"

namespace {

using vistar::common::Parameter;
namespace dt = nubra::fnd::datatype;

constexpr std::size_t kReceiveBufferSize = 32u << 20;

std::unique_ptr<vistar::server::CameraController> unlimitedEmulator(const char* pixel_format) {
  vistar::server::ServerConfig config;
  config.adapter.library = EMULATOR_PLUGIN;
  config.adapter.preconfig = {{"AcquisitionFrameRate", "0"}, {"PixelFormat", pixel_format}};
  auto controller = std::make_unique<vistar::server::CameraController>(config);
  std::cout.setstate(std::ios::failbit);  // the loader's progress lines
  const bool connected = controller->connect();
  std::cout.clear();
  if (!connected) throw std::runtime_error("emulator did not connect");
  controller->startAcquisition();
  return controller;
}

void deliverFrames(benchmark::State& state, const char* pixel_format) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  auto controller = unlimitedEmulator(pixel_format);
  std::vector<unsigned char> buffer(kReceiveBufferSize);
  vistar::common::FrameInfo info;
  std::int64_t bytes = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    bool received = false;
    controller->receiveFrame(received, buffer, info);
    if (received) {
      bytes += static_cast<std::int64_t>(info.data_size);
      ++frames;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(bytes);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["width"] = info.width;
  state.counters["height"] = info.height;
}

// Alternates the exposure between two values; each write renders the frames anew.
void BM_EmulatorExposureChange(benchmark::State& state) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  auto controller = unlimitedEmulator("Mono16");
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    controller->writeParameter(Parameter("ExposureTime", longer ? 20000.0 : 10000.0, dt::Unspecified), true);
  }
}

void BM_EmulatorMono8(benchmark::State& state) { deliverFrames(state, "Mono8"); }
void BM_EmulatorMono16(benchmark::State& state) { deliverFrames(state, "Mono16"); }
void BM_EmulatorMono32(benchmark::State& state) { deliverFrames(state, "Mono32"); }

}  // namespace

BENCHMARK(BM_EmulatorMono8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EmulatorMono16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EmulatorMono32)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EmulatorExposureChange)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
