/*
 * Implements the camera adapter on top of CameraLink and FrameStream. connect opens a link and
 * reads every catalog feature, and parameter calls look names up in the catalog under
 * control_mutex_. startAcquisition builds a FrameStream, which receiveFrame drains from the
 * capture thread. A camera is found lost through noteFailure on failed control calls and through
 * watchSilence when frames stop arriving; from then on requireLink and receiveFrame throw. The
 * stream and its link travel together as an Acquisition, so a receiver keeps both alive after
 * stopUnlocked swaps them out.
 */
#include "aravis_adapter.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "camera_address.hpp"
#include "feature_io.hpp"
#include "nubra/fnd/log.hpp"

namespace vistar::aravis {

namespace {

// receiveFrame waits at most this long for a buffer, so that the capture loop stays
// responsive to a stop.
constexpr auto kFrameWait = std::chrono::milliseconds(10);
// How long a stream may stay silent before the camera is asked whether it still
// answers, when no vistar.timeout was given.
constexpr std::chrono::duration<double> kDefaultSilence{10.0};

// A string value counts as 0.0 and every other alternative is cast to double. A feature that reads
// as text therefore gives 0 to getBasicParams, not its fallback.
double numberOf(const common::Parameter& parameter) {
  return std::visit(
      [](const auto& value) -> double {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) return 0.0;
        else return static_cast<double>(value);
      },
      parameter.value);
}

}  // namespace

AravisAdapter::AravisAdapter() = default;

// Acquisition is stopped while link_ still exists, because stopUnlocked reaches the camera through
// it.
AravisAdapter::~AravisAdapter() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  stopUnlocked();
  link_.reset();
}

// ---------------------------------------------------------------- connection

void AravisAdapter::initialise(const common::ReceiveCfg& config) {
  // Parsing happens before the lock is taken, so invalid properties throw without changing the
  // adapter. The new values are used at the next connect (network properties) and the next
  // startAcquisition (stream_buffers).
  AravisProperties properties = parseProperties(config.properties);
  std::lock_guard<std::mutex> lock(control_mutex_);
  properties_ = properties;
}

std::map<std::string, common::Parameter> AravisAdapter::connect() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  // A link that still answers makes connect do nothing and return an empty map. A lost link is
  // torn down and reopened.
  if (link_ && !link_->lost()) return {};
  stopUnlocked();
  connected_.store(false);
  link_.reset();
  const std::string device = deviceFromUri(uri.empty() ? std::string("aravis://") : uri);
  // If open throws, link_ stays empty and connected_ stays false.
  link_ = CameraLink::open(device, properties_);
  {
    std::lock_guard<std::mutex> protocol_lock(protocol_mutex_);
    protocol_ = arv_camera_is_gv_device(link_->camera())   ? "GigEVision"
                : arv_camera_is_uv_device(link_->camera()) ? "USB3Vision"
                                                           : "Aravis";
  }
  // connected_ is set before the features are read, so status queries report the camera as open
  // while the slow read loop runs.
  connected_.store(true);
  refreshExposure(*link_);
  std::map<std::string, common::Parameter> parameters;
  // A feature that fails to read is left out of the result. noteFailure may still mark the link
  // lost on a timeout, and the partial map is returned regardless.
  for (const std::string& name : link_->catalog()->names()) {
    try {
      parameters.emplace(name, readFeature(link_->device(), *link_->catalog()->find(name)));
    } catch (const std::exception& e) {
      link_->noteFailure(e.what());
      LOG_DEBUG("Aravis: {} not read at connect: {}", name, e.what());
    }
  }
  return parameters;
}

void AravisAdapter::disconnect() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  stopUnlocked();
  connected_.store(false);
  if (link_) LOG_INFO("Aravis: disconnected from {}", link_->deviceId());
  link_.reset();
}

bool AravisAdapter::isConnected() const { return connected_.load(); }

std::string AravisAdapter::getProtocol() const {
  std::lock_guard<std::mutex> lock(protocol_mutex_);
  return protocol_;
}

CameraLink& AravisAdapter::requireLink() const {
  if (!link_) throw std::runtime_error("Aravis: camera not connected");
  link_->requireAnswering();
  return *link_;
}

// ---------------------------------------------------------------- parameters

common::Parameter AravisAdapter::readUnlocked(CameraLink& link, const std::string& name) const {
  // An unknown name throws its own message. A read failure goes through noteFailure, so a timeout
  // marks the link lost and the original message is rethrown.
  const CatalogEntry* entry = link.catalog()->find(name);
  if (!entry) throw std::runtime_error(fmt::format("Aravis: the camera has no parameter named '{}'", name));
  try {
    return readFeature(link.device(), *entry);
  } catch (const std::exception& e) {
    throw std::runtime_error(link.noteFailure(e.what()));
  }
}

common::Parameter AravisAdapter::readParameter(const std::string& name) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return readUnlocked(requireLink(), name);
}

std::vector<common::Parameter> AravisAdapter::readParameters(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  CameraLink& link = requireLink();
  std::vector<common::Parameter> parameters;
  parameters.reserve(names.size());
  // One failing name aborts the whole call, and no partial list is returned.
  for (const std::string& name : names) parameters.push_back(readUnlocked(link, name));
  return parameters;
}

std::vector<common::Parameter> AravisAdapter::scan() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  CameraLink& link = requireLink();
  std::vector<common::Parameter> parameters;
  for (const std::string& name : link.catalog()->names()) {
    try {
      parameters.push_back(readUnlocked(link, name));
    } catch (const std::exception& e) {
      // A feature that is not available now (or not readable) is left out; a camera
      // that stopped answering fails the scan.
      link.requireAnswering();
      LOG_DEBUG("Aravis: {} left out of the scan: {}", name, e.what());
    }
  }
  return parameters;
}

void AravisAdapter::writeParameter(const common::Parameter& parameter) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  CameraLink& link = requireLink();
  const CatalogEntry* entry = link.catalog()->find(parameter.GetName());
  if (!entry)
    throw std::runtime_error(fmt::format("Aravis: the camera has no parameter named '{}'", parameter.GetName()));
  try {
    writeFeature(link.device(), *entry, parameter);
  } catch (const std::exception& e) {
    throw std::runtime_error(link.noteFailure(e.what()));
  }
  // The exposure is re-read after every successful write, since a written feature may change the
  // exposure stamped on later frames.
  refreshExposure(link);
}

void AravisAdapter::refreshExposure(CameraLink& link) {
  const CatalogEntry* entry = link.catalog()->find("ExposureTime");
  if (!entry) return;
  try {
    exposure_us_.store(numberOf(readFeature(link.device(), *entry)));
  } catch (const std::exception& e) {
    link.noteFailure(e.what());
    LOG_DEBUG("Aravis: exposure time not read: {}", e.what());
  }
}

common::BasicParams AravisAdapter::getBasicParams() const {
  std::lock_guard<std::mutex> lock(control_mutex_);
  CameraLink& link = requireLink();
  const FeatureCatalog& catalog = *link.catalog();
  // An absent feature gives the fallback. A failed read also gives the fallback, unless the link
  // is now lost, in which case requireAnswering throws.
  auto number = [&](const char* name, double fallback) {
    if (!catalog.find(name)) return fallback;
    try {
      return numberOf(readUnlocked(link, name));
    } catch (const std::exception&) {
      link.requireAnswering();
      return fallback;
    }
  };
  common::BasicParams basic;
  basic.names = catalog.basicNames();
  // Converts the microseconds read into seconds: 20000 gives 0.02.
  basic.expo_time = number("ExposureTime", 0.0) / 1e6;
  basic.frame_rate = number("AcquisitionFrameRate", 0.0);
  basic.width = static_cast<std::int32_t>(number("Width", 0));
  basic.height = static_cast<std::int32_t>(number("Height", 0));
  basic.offset_x = static_cast<std::int32_t>(number("OffsetX", 0));
  basic.offset_y = static_cast<std::int32_t>(number("OffsetY", 0));
  basic.bin_x = static_cast<std::int32_t>(number("BinningHorizontal", 1));
  basic.bin_y = static_cast<std::int32_t>(number("BinningVertical", 1));
  // WidthMax is read first as the argument, even when SensorWidth exists. It is used only when
  // SensorWidth is absent or unreadable, and 0 follows when WidthMax also fails.
  basic.sensor_width = static_cast<std::uint32_t>(number("SensorWidth", number("WidthMax", 0)));
  basic.sensor_height = static_cast<std::uint32_t>(number("SensorHeight", number("HeightMax", 0)));
  if (catalog.find("PixelFormat")) {
    try {
      const common::Parameter format = readUnlocked(link, "PixelFormat");
      if (auto delivery = frameFormatFor(format.GetValueAsString()))
        basic.bytes_per_pixel = static_cast<std::uint8_t>(delivery->bytes_per_pixel);
    } catch (const std::exception&) {
      link.requireAnswering();
    }
  }
  // For example, 1920 × 1080 × 2 gives 4147200. bytes_per_pixel keeps the value BasicParams starts
  // with when PixelFormat is absent, unreadable or unknown to frameFormatFor.
  basic.payload_size = static_cast<std::uint64_t>(basic.width) * static_cast<std::uint64_t>(basic.height) *
                       basic.bytes_per_pixel;
  return basic;
}

common::NativeParameterDocument AravisAdapter::getNativeParameterDocument() const {
  std::lock_guard<std::mutex> lock(control_mutex_);
  // Without a link this returns an empty document instead of throwing.
  if (!link_) return {};
  return common::NativeParameterDocument{link_->xml(), ".xml"};
}

// ---------------------------------------------------------------- acquisition

common::AcquisitionState AravisAdapter::getAcquisitionState() const {
  // Only atomics are read here, so this never waits on a lock or on the camera.
  return common::AcquisitionState{acquiring_.load() ? 1 : 0, frames_in_acquisition_.load(),
                                  frames_requested_.load()};
}

void AravisAdapter::startAcquisition(std::optional<std::int64_t> count) {
  // The count is checked before locking, so a bad count never stops an acquisition that is already
  // running.
  if (count && *count <= 0) throw std::runtime_error(fmt::format("Aravis: frame count {} is not positive", *count));
  std::lock_guard<std::mutex> lock(control_mutex_);
  CameraLink& link = requireLink();
  // Any running acquisition is stopped before a new one is set up.
  stopUnlocked();
  ArvCamera* camera = link.camera();
  GError* error = nullptr;
  try {
    const guint payload = arv_camera_get_payload(camera, &error);
    throwOnError(error, "Aravis: reading the payload size failed");
    if (arv_camera_is_feature_available(camera, "AcquisitionMode", nullptr)) {
      arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
      if (error) LOG_WARNING("Aravis: AcquisitionMode Continuous not set: {}", takeMessage(error));
      // The failure is only logged. error is reset so that the next call receives an empty GError
      // slot, as GLib requires.
      error = nullptr;
    }
    // The stream and its buffers exist before the camera starts, ready for the first frame.
    auto stream = std::make_shared<FrameStream>(camera, payload, properties_.stream_buffers, link.catalog());
    refreshExposure(link);
    arv_camera_start_acquisition(camera, &error);
    throwOnError(error, "Aravis: starting acquisition failed");
    frames_in_acquisition_.store(0);
    // An absent count is stored as 0, which means unlimited.
    frames_requested_.store(count.value_or(0));
    {
      std::lock_guard<std::mutex> stream_lock(stream_mutex_);
      // The stream is published only after the camera started and the counters were reset, and
      // acquiring_ is set last.
      acquisition_ = Acquisition{link_, std::move(stream)};
    }
    acquiring_.store(true);
  } catch (const std::exception& e) {
    // Any failure passes through noteFailure. The local stream is dropped and acquisition_ keeps
    // its empty state from stopUnlocked.
    throw std::runtime_error(link.noteFailure(e.what()));
  }
}

void AravisAdapter::stopAcquisition() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  stopUnlocked();
}

void AravisAdapter::stopUnlocked() {
  // acquiring_ is cleared first, so status queries report the stop at once.
  acquiring_.store(false);
  Acquisition stopped;
  {
    std::lock_guard<std::mutex> stream_lock(stream_mutex_);
    // Only stream_mutex_ is held for the swap. A receiveFrame holding its own copy of the
    // Acquisition keeps the stream alive until it returns.
    std::swap(stopped, acquisition_);
  }
  // There is nothing to stop without a stream, and a lost camera is not asked, because it would
  // not answer.
  if (!stopped.stream || !link_ || link_->lost()) return;
  GError* error = nullptr;
  arv_camera_stop_acquisition(link_->camera(), &error);
  if (error) LOG_WARNING("Aravis: stopping acquisition failed: {}", link_->noteFailure(takeMessage(error)));
  LOG_INFO("Aravis: acquisition stopped ({} frames delivered, {} incomplete or failed, {} missing from the frame "
           "ids, {} without a free stream buffer)",
           stopped.stream->completed(), stopped.stream->failed(), stopped.stream->missed(),
           stopped.stream->underruns());
}

void AravisAdapter::watchSilence(const Acquisition& acquisition) {
  const auto now = std::chrono::steady_clock::now();
  // Completed plus failed buffers counts every buffer the stream has produced, so any buffer at
  // all restarts the silence clock.
  const std::uint64_t buffers = acquisition.stream->completed() + acquisition.stream->failed();
  // The first call, while the time is still the zero time_point, only starts the clock.
  if (buffers != last_buffer_count_ || last_buffer_time_ == std::chrono::steady_clock::time_point{}) {
    last_buffer_count_ = buffers;
    last_buffer_time_ = now;
    return;
  }
  // A positive timeout is the limit in seconds; otherwise the limit is 10 s. With a timeout of
  // 2.5, the probe runs after 2.5 s without a buffer.
  const double limit = timeout > 0.0 ? timeout : kDefaultSilence.count();
  if (now - last_buffer_time_ < std::chrono::duration<double>(limit)) return;
  // Restarting the clock means the camera is probed at most once per limit.
  last_buffer_time_ = now;
  // A camera waiting for a trigger, or with a long exposure, is silent but answers.
  std::lock_guard<std::mutex> lock(control_mutex_);
  GError* error = nullptr;
  // The payload query serves only as a probe: its result is ignored and only its error matters.
  arv_camera_get_payload(acquisition.link->camera(), &error);
  if (error) acquisition.link->noteFailure(takeMessage(error));
  if (acquisition.link->lost())
    throw std::runtime_error(
        fmt::format("Aravis: {}: {}", acquisition.link->deviceId(), acquisition.link->lostReason()));
  LOG_INFO("Aravis: no frame for {:g} s, but the camera answers (waiting for a trigger?)", limit);
}

AravisAdapter::Acquisition AravisAdapter::currentAcquisition() const {
  std::lock_guard<std::mutex> lock(stream_mutex_);
  return acquisition_;
}

void AravisAdapter::receiveFrame(bool& received, std::size_t capacity, common::FrameBufferView& buffer,
                                 common::FrameInfo& info) {
  received = false;
  std::unique_lock<std::mutex> receive_lock(receive_mutex_);
  // Copying the shared pointers keeps the stream and link alive even if stopUnlocked runs
  // concurrently.
  const Acquisition acquisition = currentAcquisition();
  if (!acquisition.stream) return;
  if (acquisition.link->lost()) {
    acquiring_.store(false);
    throw std::runtime_error(
        fmt::format("Aravis: {}: {}", acquisition.link->deviceId(), acquisition.link->lostReason()));
  }
  // A null buffer gives zero capacity, and the capacity never exceeds buffer.size.
  capacity = buffer.data ? std::min(capacity, buffer.size) : 0;
  if (!acquisition.stream->receive(kFrameWait, capacity, buffer, info, exposure_us_.load())) {
    watchSilence(acquisition);
    return;
  }
  last_buffer_time_ = std::chrono::steady_clock::now();
  // fetch_add returns the earlier count, so adding 1 counts this frame. With a count of 3, the
  // third frame gives 3, which reaches the request and stops.
  const std::int64_t delivered = frames_in_acquisition_.fetch_add(1) + 1;
  received = true;
  // The receive lock is released before stopping, so the stop does not hold it while waiting for
  // control_mutex_ and the camera.
  receive_lock.unlock();
  const std::int64_t requested = frames_requested_.load();
  if (requested > 0 && delivered >= requested) stopAcquisition();
}

}  // namespace vistar::aravis
