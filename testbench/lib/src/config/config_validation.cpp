/*
 * Checks a filled ServerConfig before use. validateConfig gathers every broken rule into one list,
 * including the preview-stretch and binned-live-view checks of the web interface section. It then
 * reports them all together in a single std::runtime_error, so one run shows every problem.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "recording/header_keywords.hpp"
#include "vistar/server/preview_stretch.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {
namespace {

// Four windows of this many samples are allocated at every capture start.
constexpr std::int32_t kMaxStatisticsWindow = 100000;

void checkPreviewStretch(const WebInterfaceConfig& web, std::vector<std::string>& problems) {
  if (!parseStretchMode(web.stretch))
    problems.emplace_back("web_interface.stretch must be \"minmax\" or \"percentile\", not \"" + web.stretch + "\"");
  const auto& percentiles = web.stretch_percentiles;
  // Written so that NaN fails too.
  const bool ordered = percentiles.size() == 2 && percentiles[0] >= 0.0 && percentiles[0] < percentiles[1] &&
                       percentiles[1] <= 100.0;
  // Example: [5, 95] passes, while [95, 5], [50, 50], [-1, 50] or a list of three numbers all
  // fail.
  if (!ordered)
    problems.emplace_back("web_interface.stretch_percentiles must be two numbers [low, high] with 0 <= low < high <= 100");
}

// Binned live images are made to fit the live-view box; without one they would be
// whole frames, which is what this mode is there to avoid.
void checkBinnedLiveView(const WebInterfaceConfig& web, std::vector<std::string>& problems) {
  // Only "raw_binned" needs the box; other compression modes accept a zero width or height here.
  if (web.compression == "raw_binned" && (web.max_image_width < 1 || web.max_image_height < 1))
    problems.emplace_back(
        "web_interface.compression raw_binned needs max_image_width and max_image_height >= 1");
}

}  // namespace

// Never returns false: the result is true or an exception, so callers only need to catch
// std::runtime_error.
bool validateConfig(const ServerConfig& config) {
  std::vector<std::string> problems;
  if (config.camera_name.empty()) problems.emplace_back("camera_name is required");
  if (config.uri.empty()) problems.emplace_back("uri is required");
  if (config.adapter.library.empty()) problems.emplace_back("adapter.library is required");
  if (config.recording.directory.empty()) problems.emplace_back("recording.directory is required");
  if (config.recording.max_buffer_mb < 1) problems.emplace_back("recording.max_buffer_mb must be >= 1");
  if (config.http_server.port < 1 || config.http_server.port > 65535)
    problems.emplace_back("http_server.port must be between 1 and 65535");
  if (config.http_server.max_buffered_mb < 1) problems.emplace_back("http_server.max_buffered_mb must be >= 1");
  if (config.streaming.max_viewers < 1) problems.emplace_back("streaming.max_viewers must be >= 1");
  if (config.timeout < 1) problems.emplace_back("timeout must be positive");
  if (config.acquisition.frame_queue_size < 1)
    problems.emplace_back("acquisition.frame_queue_size must be >= 1");
  // Example: 1 and 100000 pass, while 0 and 100001 fail.
  if (config.statistics.window_size < 1 || config.statistics.window_size > kMaxStatisticsWindow)
    problems.emplace_back("statistics.window_size must be between 1 and " + std::to_string(kMaxStatisticsWindow));
  // A reason comes back only for keywords that keywordsRefusal refuses; it is prefixed with the
  // key so the message shows where it came from.
  if (const auto refusal = keywordsRefusal(config.recording.keywords)) {
    problems.push_back("recording.keywords: " + *refusal);
  }
  checkPreviewStretch(config.web_interface, problems);
  checkBinnedLiveView(config.web_interface, problems);

  // Each problem becomes its own indented line under one heading, e.g. "Configuration validation
  // failed:\n  - uri is required\n".
  if (problems.empty()) return true;
  std::string message = "Configuration validation failed:\n";
  for (const auto& problem : problems) message += "  - " + problem + "\n";
  throw std::runtime_error(message);
}

}  // namespace vistar::server
