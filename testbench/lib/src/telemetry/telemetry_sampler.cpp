/*
 * Runs one background thread that asks the camera source every 500 ms until it yields a connected
 * camera, builds the list of monitored names once, then reads each name on every pass and stores
 * the latest Sample per name in samples_, which json() turns into text under samples_mutex_.
 * start() launches run(); stop() clears running_ and notifies wake_ so any pause ends at once,
 * then joins. A name whose read throws goes into a set local to that run and is not read again
 * until the thread is started anew. A pass is skipped while the configuration asks to pause during
 * capture or recording, or while the camera is disconnected.
 */
#include "telemetry/telemetry_sampler.hpp"

#include <algorithm>
#include <chrono>

#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"
#include "vistar/server/camera_controller.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {
namespace {

namespace dt = nubra::fnd::datatype;

// How often run() asks the source for a camera again while none is connected.
constexpr long long kConnectionPollMs = 500;
// The wait between passes is cut into slices of this length and rounded down to whole slices, e.g.
// a 0.25 s period waits 2 slices, 200 ms.
constexpr long long kSliceMs = 100;

// The summary after the first pass is logged once in the life of the process.
std::atomic<bool> first_pass_reported{false};

// Only the first five characters count: "ChunkWidth" and "EventId" are filtered, a name shorter
// than five characters never is.
bool startsWithFilteredPrefix(const std::string& name) {
  return name.size() >= 5 && (name.compare(0, 5, "Chunk") == 0 || name.compare(0, 5, "Event") == 0);
}

// A linear search that keeps each name at the position of its first occurrence.
void appendOnce(std::vector<std::string>& names, const std::string& name) {
  for (const auto& existing : names) {
    if (existing == name) return;
  }
  names.push_back(name);
}

// Wall-clock seconds with a fractional part, used as the timestamp of a pass.
double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TelemetrySampler::TelemetrySampler(const TelemetryConfig& config, Sources sources)
    : config_(config), sources_(std::move(sources)) {}

TelemetrySampler::~TelemetrySampler() { stop(); }

void TelemetrySampler::start() {
  // A start while the thread exists does nothing; after stop() has joined, the thread is no longer
  // joinable and start() launches a new one.
  if (thread_.joinable()) return;
  running_.store(true);
  thread_ = std::thread([this] { run(); });
}

void TelemetrySampler::stop() {
  running_.store(false);
  {
    // Locking and releasing wake_mutex_ after clearing running_ keeps a thread that is between
    // testing the predicate and blocking in wait_for from missing the notify below.
    std::lock_guard<std::mutex> lock(wake_mutex_);
  }
  wake_.notify_all();
  // Also reached from the destructor; when start() was never called there is nothing to join.
  if (thread_.joinable()) thread_.join();
}

// Clears the process-wide flag, so the next first pass of any sampler logs its summary again.
void TelemetrySampler::forgetFirstPassReport() { first_pass_reported.store(false); }

int TelemetrySampler::waitSlices(double sampling_period) {
  // Truncates toward zero: 0.35 s gives 350 ms and 3 slices; 0.05 s gives 50 ms and 0 slices, so
  // passes follow each other without a wait.
  const auto period_ms = static_cast<long long>(sampling_period * 1000);
  return period_ms >= kSliceMs ? static_cast<int>(period_ms / kSliceMs) : 0;
}

std::vector<std::string> TelemetrySampler::monitoredNames(const std::vector<std::string>& configured,
                                                          const std::vector<common::Parameter>& scanned,
                                                          bool sample_read_only) {
  std::vector<std::string> names;
  for (const auto& name : configured) appendOnce(names, name);
  // Without read-only sampling the scan is ignored even when it holds parameters.
  if (!sample_read_only) return names;
  for (const auto& parameter : scanned) {
    const common::ParameterMetadata& meta = parameter.GetMetadata();
    // Configured names were added first and stay whatever their access; only scanned names must be
    // readable and not writable.
    if (meta.readable && !meta.writable && !startsWithFilteredPrefix(parameter.GetName())) {
      appendOnce(names, parameter.GetName());
    }
  }
  return names;
}

TelemetrySampler::Sample TelemetrySampler::sampleOf(const common::Parameter& parameter, double timestamp) {
  Sample sample;
  // Each of the four integer types is read as int and labelled "Int32".
  switch (parameter.GetType()) {
    case dt::Int16:
    case dt::UInt16:
    case dt::Int32:
    case dt::UInt32:
      sample.value = std::to_string(parameter.GetValue<int>());
      sample.type = "Int32";
      break;
    case dt::Bool:
      sample.value = jsonBool(parameter.GetValue<bool>());
      sample.type = "Bool";
      break;
    case dt::Float:
      sample.value = jsonFixed(parameter.GetValue<float>(), 6);
      sample.type = "Float";
      break;
    case dt::Double:
      sample.value = jsonFixed(parameter.GetValue<double>(), 6);
      sample.type = "Double";
      break;
    case dt::String:
      sample.value = jsonString(parameter.GetValue<std::string>());
      sample.type = "String";
      break;
    // Any other type is sent as its string form, quoted as a JSON string.
    default:
      sample.value = jsonString(parameter.GetValueAsString());
      sample.type = "String";
  }
  const common::ParameterMetadata& meta = parameter.GetMetadata();
  sample.camera = meta.camera_name;
  sample.unit = meta.unit;
  sample.timestamp = timestamp;
  return sample;
}

std::string TelemetrySampler::json() const {
  std::string entries;
  {
    std::lock_guard<std::mutex> lock(samples_mutex_);
    // std::map iterates in name order, so the answer lists parameters alphabetically, not in
    // monitored order.
    for (const auto& [name, sample] : samples_) {
      if (!entries.empty()) entries += ',';
      entries += jsonString(name) + ':' +
                 JsonObject()
                     .raw("value", sample.value)
                     .text("camera", sample.camera)
                     .text("type", sample.type)
                     .text("unit", sample.unit)
                     .raw("timestamp", jsonFixed(sample.timestamp, 3))
                     .str();
    }
  }
  // The configuration part is answered even before the first pass; "parameters" is then "{}".
  return JsonObject()
      .boolean("enabled", config_.enabled)
      .raw("sampling_period", jsonStreamNumber(config_.sampling_period))
      .raw("parameters", "{" + entries + "}")
      .str();
}

bool TelemetrySampler::pause(long long milliseconds) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  // wait_for with a predicate returns the predicate's value, true once stopped; the negation gives
  // true on timeout and false on stop.
  return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running_.load(); });
}

void TelemetrySampler::run() {
  nubra::fnd::SetThreadName("telemetry");
  LOG_INFO("Telemetry thread started (period={}s)", config_.sampling_period);
  std::shared_ptr<CameraController> camera = sources_.camera();
  // The source may give null or a disconnected camera; the loop ends on a connected one or on
  // stop.
  while (running_.load() && !(camera && camera->isConnected())) {
    if (!pause(kConnectionPollMs)) return;
    camera = sources_.camera();
  }
  // running_ may have been cleared after the last pause returned true, so it is tested again
  // before the camera is used.
  if (!running_.load()) return;

  // Built once per run: parameters the camera offers later are not added.
  const std::vector<std::string> names = buildMonitoredList(*camera);
  LOG_INFO("Telemetry monitoring {} parameters", names.size());
  for (const auto& name : names) LOG_DEBUG("  telemetry param: {}", name);

  const auto period_ms = static_cast<long long>(config_.sampling_period * 1000);
  const int slices = waitSlices(config_.sampling_period);
  std::set<std::string> unreadable;
  while (running_.load()) {
    const bool paused = (config_.disable_during_acquisition && sources_.capturing()) ||
                        (config_.disable_during_recording && sources_.recording());
    if (paused || !camera->isConnected()) {
      // A sampling period of 0 gives period_ms 0; the max keeps the wait at 1 ms.
      pause(std::max(period_ms, 1LL));  // at least a millisecond: never a busy loop
      continue;
    }
    samplingPass(*camera, names, unreadable);
    // Called after every pass, but returns at once after the first report in the process.
    reportFirstPass(names, unreadable);
    // Checking running_ between slices ends the wait at the first slice after a stop.
    for (int i = 0; i < slices && running_.load(); ++i) pause(kSliceMs);
  }
  LOG_INFO("Telemetry thread stopped");
}

std::vector<std::string> TelemetrySampler::buildMonitoredList(CameraController& camera) {
  std::vector<common::Parameter> scanned;
  // The scan is only tried when read-only sampling is on; if it throws, only the configured names
  // are monitored.
  if (config_.sample_read_only_pars && camera.isConnected()) {
    try {
      scanned = camera.scan();
    } catch (const std::exception& e) {
      LOG_WARNING("Telemetry: the camera's parameter list is not available ({}); monitoring the configured names",
                  e.what());
    }
  }
  return monitoredNames(config_.parameters, scanned, config_.sample_read_only_pars);
}

void TelemetrySampler::samplingPass(CameraController& camera, const std::vector<std::string>& names,
                                    std::set<std::string>& unreadable) {
  // One timestamp for the whole pass, taken before the first read, so every sample of a pass
  // carries the same time.
  const double now = unixNow();
  for (const auto& name : names) {
    // A name that once threw is skipped for the rest of this run; an empty read is not marked and
    // is tried again next pass.
    if (unreadable.count(name) != 0) continue;
    try {
      const std::vector<common::Parameter> read = camera.readParameters({name});
      if (read.empty()) continue;
      Sample sample = sampleOf(read.front(), now);
      // The lock is held only to store the sample, not during the camera read, so json() does not
      // wait on the camera.
      std::lock_guard<std::mutex> lock(samples_mutex_);
      samples_[name] = std::move(sample);
    } catch (const std::exception&) {
      unreadable.insert(name);
    }
  }
}

void TelemetrySampler::reportFirstPass(const std::vector<std::string>& names,
                                       const std::set<std::string>& unreadable) {
  // exchange() lets only the first caller across all samplers in the process go on.
  if (first_pass_reported.exchange(true)) return;
  if (!unreadable.empty()) {
    // Only the first unreadable name in set (alphabetical) order is shown, followed by ", ..."
    // when there are two or more.
    LOG_INFO("Telemetry: {} parameters not readable, skipping: {}{}", unreadable.size(), *unreadable.begin(),
             unreadable.size() >= 2 ? ", ..." : "");
  }
  // unreadable holds only names from `names`, so the difference cannot go below zero.
  LOG_INFO("Telemetry: sampling {} parameters (skipped {})", names.size() - unreadable.size(), unreadable.size());
}

}  // namespace vistar::server
