// The running totals of the acquisition statistics: they count on through resets and
// while statistics are disabled, and come with the samples of the current windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "acquisition/acquisition_statistics.hpp"

namespace {

using vistar::server::AcquisitionStatistics;
using vistar::server::StatisticsConfig;

constexpr std::int64_t kMs = 1000000;  // ns

// Two captures (one dropped), one publish and one recording drop.
void recordSomeFrames(AcquisitionStatistics& statistics, std::int64_t t0) {
  statistics.recordCapture(t0, t0 + 2 * kMs, 1000, false);
  statistics.recordCapture(t0 + 100 * kMs, t0 + 104 * kMs, 500, true);
  statistics.recordPublish(t0 + 110 * kMs, t0 + 113 * kMs, 300);
  statistics.recordRecordingDrop();
}

std::vector<double> sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

TEST(StatisticsTotals, CountOnThroughResetsAndWithStatisticsDisabled) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    AcquisitionStatistics statistics(StatisticsConfig{enabled, 3});
    recordSomeFrames(statistics, 0);
    statistics.reset();  // as a capture start does
    recordSomeFrames(statistics, 1000 * kMs);

    const AcquisitionStatistics::Snapshot snapshot = statistics.snapshot();
    const AcquisitionStatistics::Totals& totals = snapshot.totals;
    EXPECT_EQ(totals.frames_captured, 4u);
    EXPECT_EQ(totals.bytes_captured, 3000u);
    EXPECT_EQ(totals.frames_dropped_capture, 2u);
    EXPECT_EQ(totals.frames_dropped_recording, 2u);
    EXPECT_EQ(totals.frames_published, 2u);
    EXPECT_DOUBLE_EQ(totals.latency_sum_ms, 12.0);
    EXPECT_DOUBLE_EQ(totals.encode_sum_ms, 6.0);
    // The windows hold the current run only, and nothing while disabled.
    const std::vector<double> latencies = enabled ? std::vector<double>{2.0, 4.0} : std::vector<double>();
    const std::vector<double> encode_times = enabled ? std::vector<double>{3.0} : std::vector<double>();
    EXPECT_EQ(sorted(snapshot.latency_window_ms), latencies);
    EXPECT_EQ(snapshot.encode_window_ms, encode_times);
  }
}

TEST(StatisticsTotals, WindowsKeepTheNewestSamples) {
  AcquisitionStatistics statistics(StatisticsConfig{true, 3});
  for (int i = 1; i <= 5; ++i) statistics.recordCapture(0, i * kMs, 1, false);
  const auto snapshot = statistics.snapshot();
  EXPECT_EQ(sorted(snapshot.latency_window_ms), (std::vector<double>{3.0, 4.0, 5.0}));
  EXPECT_EQ(snapshot.totals.frames_captured, 5u);
  EXPECT_DOUBLE_EQ(snapshot.totals.latency_sum_ms, 15.0);
}

}  // namespace
