// Live-view preview costs for a full 2048 x 2048 frame into the default 640 x 480 box,
// and base64 of a multi-megabyte raw frame next to a plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vistar/server/base64.hpp"
#include "vistar/server/preview.hpp"

namespace {

using namespace vistar::server;
namespace dt = nubra::fnd::datatype;

constexpr std::int32_t kSide = 2048;
constexpr std::int32_t kBoxWidth = 640;
constexpr std::int32_t kBoxHeight = 480;
constexpr int kQuality = 85;

// A noisy frame with a gradient, so the stretch, filter and encoder see real content.
template <typename T>
DataFrame makeFrame(nubra::fnd::DataType type) {
  std::mt19937 rng(1);
  std::vector<T> samples(static_cast<std::size_t>(kSide) * kSide);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<T>(static_cast<double>(i % kSide) * 16 + static_cast<double>(rng() % 4096));
  }
  DataFrame frame;
  frame.width = kSide;
  frame.height = kSide;
  frame.data_type = type;
  frame.data.resize(samples.size() * sizeof(T));
  std::memcpy(frame.data.data(), samples.data(), frame.data.size());
  return frame;
}

const DataFrame& frame16() {
  static const DataFrame frame = makeFrame<std::uint16_t>(dt::UInt16);
  return frame;
}

void setPixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSide) * kSide);
}

template <typename T>
void runNormalize(benchmark::State& state, nubra::fnd::DataType type) {
  const DataFrame frame = type == dt::UInt16 ? frame16() : makeFrame<T>(type);
  for (auto _ : state) benchmark::DoNotOptimize(normalizeToUint8(frame).data());
  setPixels(state);
}
void BM_Normalize_UInt16_2048(benchmark::State& state) { runNormalize<std::uint16_t>(state, dt::UInt16); }
void BM_Normalize_Int32_2048(benchmark::State& state) { runNormalize<std::int32_t>(state, dt::Int32); }
void BM_Normalize_Float_2048(benchmark::State& state) { runNormalize<float>(state, dt::Float); }
void BM_Normalize_Double_2048(benchmark::State& state) { runNormalize<double>(state, dt::Double); }
BENCHMARK(BM_Normalize_UInt16_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Int32_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Float_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Double_2048)->Unit(benchmark::kMillisecond);

void BM_Downscale_2048_to_480(benchmark::State& state) {
  const std::vector<std::uint8_t> image = normalizeToUint8(frame16());
  for (auto _ : state) {
    benchmark::DoNotOptimize(downscaleGray(image.data(), kSide, kSide, 480, 480).data());
  }
  setPixels(state);
}
BENCHMARK(BM_Downscale_2048_to_480)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg_480(benchmark::State& state) {
  const std::vector<std::uint8_t> image = normalizeToUint8(frame16());
  const std::vector<std::uint8_t> small = downscaleGray(image.data(), kSide, kSide, 480, 480);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto jpeg = encodeGrayToJpeg(small, 480, 480, kQuality);
    bytes = jpeg.size();
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeJpeg_480)->Unit(benchmark::kMillisecond);

void BM_JpegPreview_UInt16_2048(benchmark::State& state) {
  const DataFrame& frame = frame16();
  std::int32_t width = 0, height = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encodeFrameToJpeg(frame, kQuality, kBoxWidth, kBoxHeight, width, height).data());
  }
  setPixels(state);
}
BENCHMARK(BM_JpegPreview_UInt16_2048)->Unit(benchmark::kMillisecond);

constexpr std::size_t kRawBytes = 8u << 20;  // a 2048 x 2048 16-bit frame

std::vector<std::uint8_t> rawBytes() {
  std::vector<std::uint8_t> bytes(kRawBytes);
  std::mt19937 rng(2);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

void BM_Base64_8MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = rawBytes();
  for (auto _ : state) benchmark::DoNotOptimize(base64Encode(bytes).data());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRawBytes));
}
BENCHMARK(BM_Base64_8MiB)->Unit(benchmark::kMillisecond);

// The floor: copying the same bytes into a fresh buffer.
void BM_Memcpy_8MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = rawBytes();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(bytes);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRawBytes));
}
BENCHMARK(BM_Memcpy_8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
