#pragma once
// Shared between the scripted test camera and the tests: what the camera should do
// (its script) and what was done to it (its record). The plug-in exports the one
// instance as ScriptedCameraJournalInstance; tests look it up with dlsym.

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vistar/common/camera_adapter.hpp"

namespace vistar::test {

struct ScriptedCameraJournal {
  std::mutex mutex;

  // Script: a non-empty text makes that operation throw std::runtime_error(text).
  std::string initialise_error;
  std::string connect_error;
  std::string disconnect_error;
  std::string start_error;
  std::string stop_error;
  std::map<std::string, std::string> write_errors;  // parameter name -> what()
  std::set<std::string> write_non_std_errors;       // names whose write throws an int
  // Writes of an Int32 value fail for these names (as a camera refusing that type).
  std::set<std::string> refuse_int_for;
  std::map<std::string, std::string> read_errors;  // parameter name -> what() of its read
  std::string scan_error;
  std::optional<std::vector<common::Parameter>> scan_result;  // replaces the one "Scripted" parameter
  bool record_reads = false;                                  // reads go into `calls` as "read NAME"
  common::BasicParams basic;  // returned by getBasicParams
  common::NativeParameterDocument native_document{"{\"scripted\":true}", ".json"};

  // Record.
  std::vector<std::string> calls;            // "initialise", "connect", "write NAME", ...
  std::vector<common::Parameter> writes;     // every write that succeeded, in order
  std::optional<common::ReceiveCfg> config;  // what initialise received
  std::string uri_at_initialise;
  double timeout_at_initialise = -1.0;
  int live_adapters = 0;

  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    initialise_error.clear();
    connect_error.clear();
    disconnect_error.clear();
    start_error.clear();
    stop_error.clear();
    write_errors.clear();
    write_non_std_errors.clear();
    refuse_int_for.clear();
    read_errors.clear();
    scan_error.clear();
    scan_result.reset();
    record_reads = false;
    basic = common::BasicParams{};
    native_document = common::NativeParameterDocument{"{\"scripted\":true}", ".json"};
    calls.clear();
    writes.clear();
    config.reset();
    uri_at_initialise.clear();
    timeout_at_initialise = -1.0;
  }

  std::vector<std::string> callsSnapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::vector<common::Parameter> writesSnapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return writes;
  }
};

using JournalAccessor = ScriptedCameraJournal* (*)();

// Opens the scripted camera plug-in (kept open in `handle`) and returns its journal,
// cleared; null when the plug-in or its journal cannot be found.
inline ScriptedCameraJournal* openScriptedJournal(const char* plugin, void*& handle) {
  handle = dlopen(plugin, RTLD_NOW);
  if (!handle) return nullptr;
  auto accessor = reinterpret_cast<JournalAccessor>(dlsym(handle, "ScriptedCameraJournalInstance"));
  if (!accessor) return nullptr;
  ScriptedCameraJournal* journal = accessor();
  journal->reset();
  return journal;
}

}  // namespace vistar::test
