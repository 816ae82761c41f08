// Live-view preview costs for a full 2048 x 2048 frame into the default 640 x 480 box,
// side by side with a plain copy of the frame (BM_PreviewBudgets: the budgets in one
// benchmark, rounds interleaved); the raw_binned image; the JPEG encoder next to stb_image_write
// on the same grey images; base64 of a multi-megabyte raw frame next to a plain copy.

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vistar/server/base64.hpp"
#include "vistar/server/preview.hpp"
#include "vistar/server/sample_binning.hpp"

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

// A dark frame: a level of 1000 with a little noise (four values), as with the lens
// capped; equal values follow each other closely, the hard case for a histogram.
const DataFrame& darkFrame16() {
  static const DataFrame frame = [] {
    DataFrame dark = frame16();
    std::mt19937 rng(3);
    for (std::size_t i = 0; i + 1 < dark.data.size(); i += 2) {
      const auto v = static_cast<std::uint16_t>(1000 + rng() % 4);
      std::memcpy(dark.data.data() + i, &v, sizeof(v));
    }
    return dark;
  }();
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
void BM_Normalize_Int64_2048(benchmark::State& state) { runNormalize<std::int64_t>(state, dt::Int64); }
BENCHMARK(BM_Normalize_UInt16_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Int32_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Float_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Double_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Int64_2048)->Unit(benchmark::kMillisecond);

void BM_Downscale_2048_to_480(benchmark::State& state) {
  const std::vector<std::uint8_t> image = normalizeToUint8(frame16());
  for (auto _ : state) {
    benchmark::DoNotOptimize(downscaleGray(image.data(), kSide, kSide, 480, 480).data());
  }
  setPixels(state);
}
BENCHMARK(BM_Downscale_2048_to_480)->Unit(benchmark::kMillisecond);

// The grey image of the frame shrunk to side x side (the frame itself for 2048).
std::vector<std::uint8_t> greyImage(std::int32_t side) {
  const std::vector<std::uint8_t> image = normalizeToUint8(frame16());
  return side == kSide ? image : downscaleGray(image.data(), kSide, kSide, side, side);
}

// stb_image_write as the server used it before, for comparison only.
std::vector<std::uint8_t> encodeWithStb(const std::vector<std::uint8_t>& image, std::int32_t side) {
  std::vector<std::uint8_t> jpeg;
  jpeg.reserve(image.size() / 4);
  if (stbi_write_jpg_to_func(&jpegWriteCallback, &jpeg, side, side, 1, image.data(), kQuality) == 0) jpeg.clear();
  return jpeg;
}

std::vector<std::uint8_t> encodeWithServer(const std::vector<std::uint8_t>& image, std::int32_t side) {
  return encodeGrayToJpeg(image, side, side, kQuality);
}

template <std::vector<std::uint8_t> (*Encode)(const std::vector<std::uint8_t>&, std::int32_t)>
void runEncode(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::uint8_t> image = greyImage(side);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto jpeg = Encode(image, side);
    bytes = jpeg.size();
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
void BM_EncodeJpeg_Stb(benchmark::State& state) { runEncode<encodeWithStb>(state); }
void BM_EncodeJpeg_TurboJpeg(benchmark::State& state) { runEncode<encodeWithServer>(state); }
BENCHMARK(BM_EncodeJpeg_Stb)->Arg(480)->Arg(kSide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJpeg_TurboJpeg)->Arg(480)->Arg(kSide)->Unit(benchmark::kMillisecond);

PreviewStretch stretchOf(StretchMode mode) {
  PreviewStretch stretch;
  stretch.mode = mode;
  return stretch;
}

// The 8-bit preview alone: both steps with a full-size image in between, and in one pass.
void BM_PreviewGray_TwoStep_UInt16_2048(benchmark::State& state) {
  const DataFrame& frame = frame16();
  for (auto _ : state) {
    const std::vector<std::uint8_t> image = normalizeToUint8(frame);
    benchmark::DoNotOptimize(downscaleGray(image.data(), kSide, kSide, 480, 480).data());
  }
  setPixels(state);
}
BENCHMARK(BM_PreviewGray_TwoStep_UInt16_2048)->Unit(benchmark::kMillisecond);

void runPreviewGray(benchmark::State& state, StretchMode mode) {
  const DataFrame& frame = frame16();
  const PreviewStretch stretch = stretchOf(mode);
  std::int32_t width = 0, height = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(previewGray(frame, stretch, kBoxWidth, kBoxHeight, width, height).data());
  }
  setPixels(state);
}
void BM_PreviewGray_MinMax_UInt16_2048(benchmark::State& state) { runPreviewGray(state, StretchMode::MinMax); }
void BM_PreviewGray_Percentile_UInt16_2048(benchmark::State& state) { runPreviewGray(state, StretchMode::Percentile); }
BENCHMARK(BM_PreviewGray_MinMax_UInt16_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewGray_Percentile_UInt16_2048)->Unit(benchmark::kMillisecond);

// The whole preview, frame to JPEG file, and the floor it is measured against: a plain
// copy of the frame's bytes (BM_CopyFrame_UInt16_2048).
void runJpegPreview(benchmark::State& state, const DataFrame& frame, StretchMode mode) {
  const PreviewStretch stretch = stretchOf(mode);
  std::int32_t width = 0, height = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encodeFrameToJpeg(frame, kQuality, kBoxWidth, kBoxHeight, stretch, width, height).data());
  }
  setPixels(state);
}
void BM_JpegPreview_MinMax_UInt16_2048(benchmark::State& state) { runJpegPreview(state, frame16(), StretchMode::MinMax); }
void BM_JpegPreview_Percentile_UInt16_2048(benchmark::State& state) {
  runJpegPreview(state, frame16(), StretchMode::Percentile);
}
void BM_JpegPreview_Percentile_DarkUInt16_2048(benchmark::State& state) {
  runJpegPreview(state, darkFrame16(), StretchMode::Percentile);
}
BENCHMARK(BM_JpegPreview_MinMax_UInt16_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPreview_Percentile_UInt16_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPreview_Percentile_DarkUInt16_2048)->Unit(benchmark::kMillisecond);

void BM_CopyFrame_UInt16_2048(benchmark::State& state) {
  const DataFrame& frame = frame16();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(frame.data);
    benchmark::DoNotOptimize(copy.data());
  }
  setPixels(state);
}
BENCHMARK(BM_CopyFrame_UInt16_2048)->Unit(benchmark::kMillisecond);

// The budgets side by side: each round times, on the same noisy 2048 x 2048 UInt16
// frame, a plain copy of its bytes into a buffer that is reused (the floor), the whole
// JPEG preview (levels, shrink, encode) under both stretches and the raw_binned image;
// rounds are interleaved and the best time of each kept. The ratios to the copy are the
// figures the budgets name (JPEG preview at most 10, raw_binned at most 5). Beside the
// elapsed time (_ms), the process CPU time (_cpu_ms, all threads together) is kept: on a
// busy machine it is the steadier figure, though it hides what a second thread gains.
struct Timing {
  double wall_ms = 1e300;
  double cpu_ms = 1e300;
};

void timeBest(const std::function<void()>& work, int repeats, Timing& best) {
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    work();
    const std::clock_t cpu_end = std::clock();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best.wall_ms = std::min(best.wall_ms, wall);
    best.cpu_ms = std::min(best.cpu_ms, 1000.0 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC);
  }
}

void BM_PreviewBudgets_UInt16_2048(benchmark::State& state) {
  const DataFrame& frame = frame16();
  std::vector<std::uint8_t> copy(frame.data.size());
  std::int32_t width = 0, height = 0;
  const std::int32_t binning = binningFactor(kSide, kSide, kBoxWidth, kBoxHeight);
  const std::vector<std::pair<std::string, std::function<void()>>> works = {
      {"copy",
       [&] {
         std::memcpy(copy.data(), frame.data.data(), frame.data.size());
         benchmark::DoNotOptimize(copy.data());
         benchmark::ClobberMemory();
       }},
      {"jpeg_minmax",
       [&] {
         benchmark::DoNotOptimize(
             encodeFrameToJpeg(frame, kQuality, kBoxWidth, kBoxHeight, stretchOf(StretchMode::MinMax), width, height)
                 .data());
       }},
      {"jpeg_percentile",
       [&] {
         benchmark::DoNotOptimize(encodeFrameToJpeg(frame, kQuality, kBoxWidth, kBoxHeight,
                                                    stretchOf(StretchMode::Percentile), width, height)
                                      .data());
       }},
      {"raw_binned", [&] { benchmark::DoNotOptimize(binSamples(frame, binning).data.data()); }},
  };
  std::vector<Timing> best(works.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < works.size(); ++i) timeBest(works[i].second, 5, best[i]);
  }
  for (std::size_t i = 0; i < works.size(); ++i) {
    state.counters[works[i].first + "_ms"] = best[i].wall_ms;
    state.counters[works[i].first + "_cpu_ms"] = best[i].cpu_ms;
    if (i > 0) {
      state.counters[works[i].first + "_per_copy"] = best[i].wall_ms / best[0].wall_ms;
      state.counters[works[i].first + "_cpu_per_copy"] = best[i].cpu_ms / best[0].cpu_ms;
    }
  }
}
BENCHMARK(BM_PreviewBudgets_UInt16_2048)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RawBinned_UInt16_2048(benchmark::State& state) {
  const DataFrame& frame = frame16();
  const std::int32_t binning = binningFactor(kSide, kSide, kBoxWidth, kBoxHeight);
  for (auto _ : state) benchmark::DoNotOptimize(binSamples(frame, binning).data.data());
  setPixels(state);
}
BENCHMARK(BM_RawBinned_UInt16_2048)->Unit(benchmark::kMillisecond);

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
