// /metrics: the server's counters and gauges for Prometheus and compatible monitoring
// tools, taken from the components at the time of the request.

#include "acquisition/acquisition_statistics.hpp"
#include "acquisition/capture.hpp"
#include "live/publisher.hpp"
#include "metrics/text_exposition.hpp"
#include "metrics/window_quantiles.hpp"
#include "recording/recording_session.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {
namespace {

using metrics::MetricType;
using metrics::TextExposition;

// Median, 90th and 99th percentile for every summary written here.
const std::vector<double> kQuantiles = {0.5, 0.9, 0.99};

// A summary in seconds from a window and a total in milliseconds.
metrics::SummaryValues secondsSummary(std::vector<double> window_ms, double sum_ms, std::uint64_t count) {
  // Window samples arrive in milliseconds; e.g. 12.5 becomes 0.0125 s, matching the sum converted
  // below.
  for (double& sample : window_ms) sample /= 1000.0;
  return {metrics::windowQuantiles(std::move(window_ms), kQuantiles), sum_ms / 1000.0, count};
}

void writeFrameCounters(TextExposition& out, const AcquisitionStatistics::Totals& totals,
                        std::uint64_t frames_recorded) {
  out.counter("vistar_frames_captured_total", "Frames received from the camera.", totals.frames_captured);
  // One family with a sample per stage label, so both drop counts share one name.
  out.family("vistar_frames_dropped_total", MetricType::kCounter,
             "Frames dropped: by the full frame queue (capture) or by the full recording buffer (recording).");
  out.sample("vistar_frames_dropped_total", {{"stage", "capture"}}, totals.frames_dropped_capture);
  out.sample("vistar_frames_dropped_total", {{"stage", "recording"}}, totals.frames_dropped_recording);
  out.counter("vistar_frames_published_total", "Frames published to live-view clients.", totals.frames_published);
  out.counter("vistar_frames_recorded_total", "Frames written to FITS files by recording sessions.", frames_recorded);
  out.counter("vistar_bytes_captured_total", "Bytes of pixel data received from the camera.", totals.bytes_captured);
}

void writeHttpRequests(TextExposition& out, const std::vector<std::pair<int, std::uint64_t>>& answers) {
  out.family("vistar_http_requests_total", MetricType::kCounter,
             "HTTP requests answered, by status code (101: WebSocket upgrades accepted).");
  for (const auto& [status, count] : answers) {
    // A status of 0 is reported under code "other"; e.g. (404, 3) gives code="404" with the value
    // 3.
    out.sample("vistar_http_requests_total", {{"code", status == 0 ? std::string("other") : std::to_string(status)}},
               count);
  }
}

}  // namespace

std::pair<std::string, std::string> CameraServer::handleMetrics(const HttpServer& http) {
  // One snapshot supplies both the totals and the windows, so they describe the same moment.
  const AcquisitionStatistics::Snapshot statistics = statistics_->snapshot();
  const AcquisitionStatistics::Totals& totals = statistics.totals;
  const auto camera = controller();

  // A fresh TextExposition for each request, since it refuses a family name written twice.
  TextExposition out;
  writeFrameCounters(out, totals, recording_session_->framesRecordedTotal());
  // A missing controller counts as disconnected.
  out.gauge("vistar_camera_connected", "1 while the camera is connected.", camera && camera->isConnected() ? 1 : 0);
  out.gauge("vistar_acquiring", "1 while the capture thread takes frames.", capture_->isRunning() ? 1 : 0);
  out.gauge("vistar_recording", "1 while a recording session is active (also while it waits for its start).",
            recording_session_->isActive() ? 1 : 0);
  out.gauge("vistar_stream_clients", "WebSocket /stream clients connected.",
            static_cast<double>(publisher_->streamClientCount()));
  writeHttpRequests(out, http.answerCounts());
  out.summary("vistar_capture_latency_seconds",
              "From a frame's arrival to its place in the frame queue; quantiles over the statistics window.",
              secondsSummary(statistics.latency_window_ms, totals.latency_sum_ms, totals.frames_captured));
  out.summary("vistar_publish_encode_seconds",
              "Time to turn a published frame into the live-view image (JPEG encoding or raw copy); quantiles "
              "over the statistics window.",
              secondsSummary(statistics.encode_window_ms, totals.encode_sum_ms, totals.frames_published));
  // The content type tells scrapers that the body is text format version 0.0.4.
  return {TextExposition::kContentType, out.text()};
}

}  // namespace vistar::server
