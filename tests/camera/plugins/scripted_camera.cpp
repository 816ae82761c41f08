// A test camera that does what its journal's script says and records every call.

#include <chrono>
#include <stdexcept>
#include <thread>

#include "scripted_camera_journal.hpp"

namespace {

using vistar::common::AcquisitionState;
using vistar::common::BasicParams;
using vistar::common::FrameBufferView;
using vistar::common::FrameInfo;
using vistar::common::NativeParameterDocument;
using vistar::common::Parameter;
using vistar::common::ReceiveCfg;
using vistar::test::ScriptedCameraJournal;

// A function-local static gives one journal per loaded copy of the library, created on first use;
// both the camera and ScriptedCameraJournalInstance reach it through here, so tests see the very
// object the adapter writes to.
ScriptedCameraJournal& journal() {
  static ScriptedCameraJournal instance;
  return instance;
}

// Records the call and throws when the script says so (journal lock held by caller).
void recordOrThrow(const std::string& call, const std::string& error) {
  // The call is recorded before the error check, so a scripted failure still appears in `calls`.
  journal().calls.push_back(call);
  if (!error.empty()) throw std::runtime_error(error);
}

// Every override that reads or changes the journal or the members below locks the journal's mutex
// first, so tests taking snapshots see consistent state.
class ScriptedCamera : public vistar::common::CameraAdapter {
 public:
  // live_adapters rises on construction and falls on destruction; the fixture expects 0 at
  // teardown, which exposes any adapter left alive.
  ScriptedCamera() {
    std::lock_guard<std::mutex> lock(journal().mutex);
    ++journal().live_adapters;
  }
  ~ScriptedCamera() override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    --journal().live_adapters;
    // Because "destroy" is recorded, tests can see where teardown falls in the order of calls.
    journal().calls.push_back("destroy");
  }

  std::map<std::string, Parameter> connect() override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    // The scripted throw happens before connected_ changes, so a failed connect leaves isConnected
    // false.
    recordOrThrow("connect", journal().connect_error);
    connected_ = true;
    return {};
  }
  void disconnect() override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    recordOrThrow("disconnect", journal().disconnect_error);
    connected_ = false;
  }
  bool isConnected() const override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    return connected_;
  }
  std::string getProtocol() const override { return "scripted"; }
  BasicParams getBasicParams() const override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    return journal().basic;
  }
  void initialise(const ReceiveCfg& config) override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    journal().config = config;
    // `uri` and `timeout` are copied as they stand when initialise is called, before the scripted
    // error, so they are recorded even when initialise fails.
    journal().uri_at_initialise = uri;
    journal().timeout_at_initialise = timeout;
    recordOrThrow("initialise", journal().initialise_error);
  }
  void receiveFrame(bool& received, std::size_t capacity, FrameBufferView& buffer,
                    FrameInfo& info) override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    // Without a started acquisition and at least 4 bytes of both stated capacity and buffer,
    // nothing is written and `received` is left untouched.
    if (!acquiring_ || capacity < 4 || buffer.size < 4) return;
    // The bytes are frames_ through frames_+3 taken before the increment: the first frame holds
    // 0,1,2,3 with frame_id 1, and the second holds 1,2,3,4 with frame_id 2.
    for (int i = 0; i < 4; ++i) buffer.data[i] = static_cast<unsigned char>(frames_ + i);
    info.width = 2;
    info.height = 1;
    info.frame_id = ++frames_;
    info.data_type = nubra::fnd::datatype::UInt16;
    info.data_size = 4;
    received = true;
  }
  Parameter readParameter(const std::string& name) override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    if (journal().record_reads) journal().calls.push_back("read " + name);
    auto error = journal().read_errors.find(name);
    if (error != journal().read_errors.end()) throw std::runtime_error(error->second);
    // Any read not scripted to fail yields the value 7 as Int32 under the requested name.
    return Parameter(name, 7, nubra::fnd::datatype::Int32);
  }
  std::vector<Parameter> readParameters(const std::vector<std::string>& names) override {
    std::vector<Parameter> result;
    // This loop runs without the lock, because readParameter locks for each name and std::mutex is
    // not recursive.
    for (const std::string& name : names) result.push_back(readParameter(name));
    return result;
  }
  void writeParameter(const Parameter& parameter) override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    const std::string& name = parameter.GetName();
    journal().calls.push_back("write " + name);
    // An int is thrown, checked before the std::exception cases; on every failure path "write
    // NAME" is already recorded but `writes` is left unchanged.
    if (journal().write_non_std_errors.count(name)) throw 42;
    auto error = journal().write_errors.find(name);
    if (error != journal().write_errors.end()) throw std::runtime_error(error->second);
    if (journal().refuse_int_for.count(name) && std::holds_alternative<int>(parameter.value))
      throw std::invalid_argument("integers not accepted for " + name);
    journal().writes.push_back(parameter);
  }
  std::vector<Parameter> scan() override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    if (!journal().scan_error.empty()) throw std::runtime_error(journal().scan_error);
    // scan_error takes precedence over scan_result, which takes precedence over the default single
    // "Scripted" parameter.
    if (journal().scan_result) return *journal().scan_result;
    Parameter p("Scripted", 1, nubra::fnd::datatype::Int32);
    p.GetMetadata().camera_name = "Scripted";
    return {p};
  }
  NativeParameterDocument getNativeParameterDocument() const override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    return journal().native_document;
  }
  AcquisitionState getAcquisitionState() const override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    return AcquisitionState{acquiring_ ? 1 : 0, frames_, 0};
  }
  void startAcquisition(std::optional<std::int64_t> count) override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    // A bounded start records "start N", so a count of 5 gives "start 5"; an unbounded one records
    // plain "start".
    recordOrThrow(count ? "start " + std::to_string(*count) : "start", journal().start_error);
    acquiring_ = true;
  }
  void stopAcquisition() override {
    std::lock_guard<std::mutex> lock(journal().mutex);
    recordOrThrow("stop", journal().stop_error);
    acquiring_ = false;
  }

 private:
  // Guarded by the journal's mutex.
  bool connected_ = false;
  bool acquiring_ = false;
  std::int64_t frames_ = 0;
};

}  // namespace

// Each call allocates a new ScriptedCamera, which raises live_adapters by one.
VISTAR_ADAPTER_EXPORT vistar::common::CameraAdapter* CreateAdapter() { return new ScriptedCamera(); }

// A factory that fails by throwing instead of returning null.
VISTAR_ADAPTER_EXPORT vistar::common::CameraAdapter* CreateThrowingAdapter() {
  // Lets tests tell a factory that throws from one that returns null.
  throw std::runtime_error("factory exploded");
}

// openScriptedJournal finds this with dlsym, and that is how tests reach the journal the camera
// uses.
VISTAR_ADAPTER_EXPORT ScriptedCameraJournal* ScriptedCameraJournalInstance() { return &journal(); }
