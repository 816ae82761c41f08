// The FITS recorder writing 2048 x 2048 UInt16 frames in each layout (one file per
// frame, multi-extension file, cube with TIMESTAMPS table), against plain write() of
// the same pixel bytes into the same folder: one file per frame for the first layout,
// one file for the session for the other two.
//
// For reference, one file per frame written with cfitsio's own conversion
// (fits_write_img with TUSHORT), which the recorder avoids; and the ceiling of any
// recorder on the machine: the pixels turned into FITS byte order a block at a time and
// written with write() into one file, without FITS headers or cfitsio.
//
// Every image header carries what a session's does: the seven keywords read from the
// camera and a few of the operator's.
//
// A session writes kFramesPerSession frames with the free-space guard's checks as a
// recording session makes them (before each new file, else at most once a second); its
// time runs from open to close (the files complete and renamed); its files are deleted outside the timed part. The
// machine may be shared, so every measurement runs in several rounds, interleaved, and
// the summary shows the best round of each.
//
// The folder is BENCH_SCRATCH_DIR (under the build) unless VISTAR_BENCH_DIR names another.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fitsio.h>

#include "nubra/fnd/logger.hpp"
#include "recording/big_endian.hpp"
#include "recording/free_space_guard.hpp"
#include "vistar/common/time_now.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2048;
constexpr int kHeight = 2048;
constexpr int kFramesPerSession = 32;  // 256 MiB
constexpr int kRounds = 7;

std::map<std::string, double> g_best_seconds;  // per session

fs::path scratchDir() {
  const char* chosen = std::getenv("VISTAR_BENCH_DIR");
  return fs::path(chosen != nullptr ? chosen : BENCH_SCRATCH_DIR) / "recording";
}

const vistar::server::DataFrame& benchFrame() {
  static const vistar::server::DataFrame frame = [] {
    vistar::server::DataFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.data_type = nubra::fnd::datatype::UInt16;
    f.data.resize(static_cast<std::size_t>(kWidth) * kHeight * 2);
    std::uint32_t x = 12345;
    for (auto& byte : f.data) {
      x = x * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(x >> 24);
    }
    return f;
  }();
  return frame;
}

void emptyFolder(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

void report(benchmark::State& state, const std::string& key, double seconds) {
  state.SetIterationTime(seconds);
  double& best = g_best_seconds.try_emplace(key, std::numeric_limits<double>::infinity()).first->second;
  best = std::min(best, seconds);
  const double bytes = static_cast<double>(benchFrame().data.size()) * kFramesPerSession;
  state.counters["MB_per_s"] = bytes / 1048576.0 / seconds;
  state.counters["ms_per_frame"] = seconds * 1e3 / kFramesPerSession;
}

// What a camera gives a session's headers (all seven of its keywords).
vistar::server::HeaderKeywords cameraKeywords() {
  using vistar::server::KeywordValue;
  return {{"GAIN", KeywordValue(12.0), "Camera gain (dB)"},
          {"XBINNING", KeywordValue(std::int64_t{1}), "Binning factor along X"},
          {"YBINNING", KeywordValue(std::int64_t{1}), "Binning factor along Y"},
          {"XORGSUBF", KeywordValue(std::int64_t{0}), "Subframe origin on X axis"},
          {"YORGSUBF", KeywordValue(std::int64_t{0}), "Subframe origin on Y axis"},
          {"CCD-TEMP", KeywordValue(-10.25), "Sensor temperature (C)"},
          {"INSTRUME", KeywordValue(std::string("Bench camera")), "Camera model"}};
}

// One recording session of kFramesPerSession frames in `format`.
void recorderSession(benchmark::State& state, const std::string& format, const std::string& key) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  const fs::path dir = scratchDir();
  vistar::server::RecordingConfig config;
  config.directory = dir.string();
  config.format = format;
  config.cube_timestamp_table = true;
  config.filename_pattern = "bench_${frame_id}.fits";
  config.min_free_space_mb = 1;  // low enough never to end a session, so every check runs in full
  config.keywords = {{"OBJECT", vistar::server::KeywordValue(std::string("M31"))},
                     {"OBSERVER", vistar::server::KeywordValue(std::string("Night shift"))},
                     {"AIRMASS", vistar::server::KeywordValue(1.25)}};
  const bool file_per_frame = format == "fits";
  vistar::server::DataFrame frame = benchFrame();
  for (auto _ : state) {
    emptyFolder(dir);
    vistar::server::FitsRecorder recorder(config, "bench", cameraKeywords());
    const auto start = Clock::now();
    if (!recorder.open()) throw std::runtime_error("cannot open a recording in " + dir.string());
    vistar::server::FreeSpaceGuard guard(config.directory, config.min_free_space_mb);
    for (int i = 0; i < kFramesPerSession; ++i) {
      if (guard.check(vistar::common::TimeNow(), file_per_frame)) throw std::runtime_error("free space too low");
      frame.frame_id = i;
      if (!recorder.recordFrame(frame)) throw std::runtime_error("frame not written");
    }
    recorder.close();
    report(state, key, std::chrono::duration<double>(Clock::now() - start).count());
  }
  emptyFolder(dir);
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
}

// The same pixel bytes with write(): a file per frame, or all frames into one file.
void plainWrites(benchmark::State& state, bool filePerFrame, const std::string& key) {
  const fs::path dir = scratchDir();
  const std::vector<std::uint8_t>& pixels = benchFrame().data;
  for (auto _ : state) {
    emptyFolder(dir);
    const auto start = Clock::now();
    int fd = -1;
    for (int i = 0; i < kFramesPerSession; ++i) {
      if (filePerFrame || fd < 0) {
        const std::string path = (dir / ("plain_" + std::to_string(i) + ".raw")).string();
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + path);
      }
      writeAll(fd, pixels);
      if (filePerFrame) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
    report(state, key, std::chrono::duration<double>(Clock::now() - start).count());
  }
  emptyFolder(dir);
}

// The frames converted to FITS byte order in blocks of `block` bytes, each written with
// write() into one file: the conversion's own cost, without FITS.
void convertedWrites(benchmark::State& state, std::size_t block, const std::string& key) {
  const fs::path dir = scratchDir();
  const std::vector<std::uint8_t>& pixels = benchFrame().data;
  std::vector<std::uint8_t> converted(block);
  for (auto _ : state) {
    emptyFolder(dir);
    const auto start = Clock::now();
    const std::string path = (dir / "converted.raw").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    for (int i = 0; i < kFramesPerSession; ++i) {
      for (std::size_t done = 0; done < pixels.size(); done += block) {
        const std::size_t bytes = std::min(block, pixels.size() - done);
        vistar::server::toFitsByteOrder(pixels.data() + done, converted.data(), bytes / 2,
                                        vistar::server::FitsEncoding::Swap16Offset);
        std::size_t written = 0;
        while (written < bytes) {
          const ssize_t n = ::write(fd, converted.data() + written, bytes - written);
          if (n <= 0) throw std::runtime_error("write failed");
          written += static_cast<std::size_t>(n);
        }
      }
    }
    ::close(fd);
    report(state, key, std::chrono::duration<double>(Clock::now() - start).count());
  }
  emptyFolder(dir);
}

// One file per frame through fits_write_img, cfitsio converting the pixels itself.
void cfitsioOwnConversion(benchmark::State& state, const std::string& key) {
  const fs::path dir = scratchDir();
  std::vector<std::uint8_t> pixels = benchFrame().data;
  for (auto _ : state) {
    emptyFolder(dir);
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerSession; ++i) {
      const std::string path = (dir / ("cfitsio_" + std::to_string(i) + ".fits")).string();
      fitsfile* file = nullptr;
      int status = 0;
      long sizes[2] = {kWidth, kHeight};
      fits_create_diskfile(&file, path.c_str(), &status);
      fits_create_img(file, USHORT_IMG, 2, sizes, &status);
      fits_write_img(file, TUSHORT, 1, static_cast<long long>(kWidth) * kHeight, pixels.data(), &status);
      fits_close_file(file, &status);
      if (status != 0) throw std::runtime_error("cfitsio status " + std::to_string(status));
    }
    report(state, key, std::chrono::duration<double>(Clock::now() - start).count());
  }
  emptyFolder(dir);
}

void printSummary() {
  std::printf("\nBest of %d rounds, %d frames of %dx%d UInt16 per session (%s)\n", kRounds, kFramesPerSession, kWidth,
              kHeight, scratchDir().c_str());
  std::printf("%-26s %12s %12s %12s %10s\n", "layout", "recorder", "plain", "recorder", "ratio");
  std::printf("%-26s %12s %12s %12s %10s\n", "", "ms/frame", "ms/frame", "MB/s", "(goal 0.8)");
  const struct {
    const char* label;
    const char* recorder;
    const char* plain;
  } rows[] = {{"one file per frame", "single", "plain_files"},
              {"multi-extension file", "mef", "plain_one_file"},
              {"cube + TIMESTAMPS table", "cube", "plain_one_file"}};
  const double megabytes = static_cast<double>(benchFrame().data.size()) * kFramesPerSession / 1048576.0;
  for (const auto& row : rows) {
    const double recorder = g_best_seconds[row.recorder];
    const double plain = g_best_seconds[row.plain];
    std::printf("%-26s %12.2f %12.2f %12.0f %10.2f\n", row.label, recorder * 1e3 / kFramesPerSession,
                plain * 1e3 / kFramesPerSession, megabytes / recorder, plain / recorder);
  }
  for (const auto& [label, key] : {std::pair<const char*, const char*>{"(conversion + write, 1 MiB)", "converted_1m"},
                                    {"(conversion + write, 4 MiB)", "converted_4m"}}) {
    const double seconds = g_best_seconds[key];
    std::printf("%-26s %12.2f %12.2f %12.0f %10.2f\n", label, seconds * 1e3 / kFramesPerSession,
                g_best_seconds["plain_one_file"] * 1e3 / kFramesPerSession, megabytes / seconds,
                g_best_seconds["plain_one_file"] / seconds);
  }
  const double own = g_best_seconds["cfitsio"];
  std::printf("%-26s %12.2f %12.2f %12.0f %10.2f\n", "(cfitsio's own conversion)", own * 1e3 / kFramesPerSession,
              g_best_seconds["plain_files"] * 1e3 / kFramesPerSession, megabytes / own,
              g_best_seconds["plain_files"] / own);
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 1; round <= kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    const auto add = [&](const std::string& name, auto body) {
      benchmark::RegisterBenchmark((name + suffix).c_str(), body)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    };
    add("PlainWrite/FilePerFrame", [](benchmark::State& s) { plainWrites(s, true, "plain_files"); });
    add("FitsRecorder/Single", [](benchmark::State& s) { recorderSession(s, "fits", "single"); });
    add("PlainWrite/OneFile", [](benchmark::State& s) { plainWrites(s, false, "plain_one_file"); });
    add("FitsRecorder/Mef", [](benchmark::State& s) { recorderSession(s, "fits:mef", "mef"); });
    add("FitsRecorder/CubeWithTable", [](benchmark::State& s) { recorderSession(s, "fits:cube", "cube"); });
    add("Cfitsio/OwnConversion", [](benchmark::State& s) { cfitsioOwnConversion(s, "cfitsio"); });
    add("ConvertedWrite/Block1MiB",
        [](benchmark::State& s) { convertedWrites(s, std::size_t{1} << 20, "converted_1m"); });
    add("ConvertedWrite/Block4MiB",
        [](benchmark::State& s) { convertedWrites(s, std::size_t{4} << 20, "converted_4m"); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
