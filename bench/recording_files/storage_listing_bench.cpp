// Listing a folder of 1,000 one-frame FITS files (512 x 512 UInt16, written by the
// recorder) as /recording/storage does: every file opened and classified, against a
// listing whose classification cache already knows the files (only the folder is read
// and each file's status taken). The files sit in the operating system's page cache
// for both, so the first figure is the cheapest that opening every file can be.
//
// The folder is BENCH_SCRATCH_DIR (under the build) unless VISTAR_BENCH_DIR names another.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "nubra/fnd/logger.hpp"
#include "recording/files/storage_listing.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace {

namespace fs = std::filesystem;
using vistar::server::FitsClassCache;
using vistar::server::listStorage;

constexpr int kFiles = 1000;
constexpr int kSide = 512;

fs::path folder() {
  const char* chosen = std::getenv("VISTAR_BENCH_DIR");
  return fs::path(chosen != nullptr ? chosen : BENCH_SCRATCH_DIR) / "storage_listing";
}

// Writes the files once; a folder from an earlier run with all of them is kept.
const fs::path& filledFolder() {
  static const fs::path dir = [] {
    const fs::path path = folder();
    if (listStorage(vistar::server::ConfinedFolder(path), "", nullptr).entries.size() == kFiles) return path;
    fs::remove_all(path);
    vistar::server::RecordingConfig config;
    config.directory = path.string();
    config.format = "fits";
    config.filename_pattern = "frame_${frame_id}.fits";
    vistar::server::FitsRecorder recorder(config, "bench");
    if (!recorder.open()) throw std::runtime_error("cannot open the recorder in " + path.string());
    vistar::server::DataFrame frame;
    frame.width = kSide;
    frame.height = kSide;
    frame.data_type = nubra::fnd::datatype::UInt16;
    frame.data.assign(static_cast<std::size_t>(kSide) * kSide * 2, 0x5A);
    for (int i = 0; i < kFiles; ++i) {
      frame.frame_id = i;
      if (!recorder.recordFrame(frame)) throw std::runtime_error("cannot write a file");
    }
    recorder.close();
    return path;
  }();
  return dir;
}

void checkCount(benchmark::State& state, std::size_t count) {
  if (count != kFiles) state.SkipWithError("the listing does not hold every file");
}

void BM_ListOpeningEveryFile(benchmark::State& state) {
  const fs::path& dir = filledFolder();
  for (auto _ : state) {
    const auto listing = listStorage(vistar::server::ConfinedFolder(dir), "", nullptr);
    checkCount(state, listing.entries.size());
    benchmark::DoNotOptimize(listing.total_bytes);
  }
}

void BM_ListWithKnownFiles(benchmark::State& state) {
  const fs::path& dir = filledFolder();
  FitsClassCache cache;
  listStorage(vistar::server::ConfinedFolder(dir), "", &cache);
  for (auto _ : state) {
    const auto listing = listStorage(vistar::server::ConfinedFolder(dir), "", &cache);
    checkCount(state, listing.entries.size());
    benchmark::DoNotOptimize(listing.total_bytes);
  }
}

BENCHMARK(BM_ListOpeningEveryFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListWithKnownFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  nubra::fnd::Log().level = nubra::fnd::kWarning;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
