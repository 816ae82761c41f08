#pragma once
// The telemetry sampler: a thread that waits for the camera to connect, then reads the
// monitored parameters (the configured names, then the camera's read-only ones) once
// per sampling period, one adapter call per parameter, and keeps the latest value of
// each for /telemetry/current. It can pause while frames are captured or recorded.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vistar/common/parameter.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class CameraController;

class TelemetrySampler {
 public:
  // The latest reading of one parameter.
  struct Sample {
    std::string value;  // already a JSON value
    std::string type;   // "Int32", "Bool", "String", "Float" or "Double"
    std::string camera;
    std::string unit;
    double timestamp = 0.0;  // seconds since 1970 at the start of the pass
  };

  // Where the sampler looks: the camera, and whether capture or a recording runs.
  struct Sources {
    std::function<std::shared_ptr<CameraController>()> camera;
    std::function<bool()> capturing;
    std::function<bool()> recording;
  };

  TelemetrySampler(const TelemetryConfig& config, Sources sources);
  // Stops the thread if it runs.
  ~TelemetrySampler();
  TelemetrySampler(const TelemetrySampler&) = delete;
  TelemetrySampler& operator=(const TelemetrySampler&) = delete;

  void start();
  void stop();

  // The /telemetry/current answer.
  std::string json() const;

  // 100 ms slices waited between passes: none below 100 ms.
  static int waitSlices(double sampling_period);
  // The configured names, then (when asked for) the readable, non-writable names of
  // the scan that do not begin with "Chunk" or "Event"; each name once, in order.
  static std::vector<std::string> monitoredNames(const std::vector<std::string>& configured,
                                                 const std::vector<common::Parameter>& scanned,
                                                 bool sample_read_only);
  // The summary after the first pass is logged once per process; tests that check it
  // start afresh with this.
  static void forgetFirstPassReport();
  // The sample of a parameter read at `timestamp`.
  static Sample sampleOf(const common::Parameter& parameter, double timestamp);

 private:
  void run();
  // Waits for `milliseconds` or until stopped; false when stopped.
  bool pause(long long milliseconds);
  std::vector<std::string> buildMonitoredList(CameraController& camera);
  void samplingPass(CameraController& camera, const std::vector<std::string>& names,
                    std::set<std::string>& unreadable);
  void reportFirstPass(const std::vector<std::string>& names, const std::set<std::string>& unreadable);

  const TelemetryConfig config_;
  const Sources sources_;

  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex wake_mutex_;  // with wake_: ends a pause at once when stopped
  std::condition_variable wake_;

  mutable std::mutex samples_mutex_;  // guards samples_
  std::map<std::string, Sample> samples_;
};

}  // namespace vistar::server
