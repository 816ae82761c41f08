// Endpoints against the scripted test camera, whose failures are set by each test.

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/scripted_camera_journal.hpp"
#include "server_fixture.hpp"
#include "test_paths.hpp"

namespace vistar::test {
namespace {

// Loads the scripted camera plugin and shares its journal with the running server. Tests script
// failures and read back the calls and writes that the adapter recorded.
class ScriptedEndpoints : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // openScriptedJournal fills handle_, so on null the loader's dlerror text explains why.
    journal_ = openScriptedJournal(scriptedCameraPlugin(), handle_);
    ASSERT_NE(journal_, nullptr) << dlerror();
    {
      // The journal is locked because server threads may be reading it.
      std::lock_guard<std::mutex> lock(journal_->mutex);
      journal_->basic.sensor_width = 640;
      journal_->basic.sensor_height = 480;
      // These names are the ROI parameters that reset_roi writes. Clearing bin_x and bin_y later
      // leaves BX and BY unnamed.
      journal_->basic.names = {"Expo", "Rate", "W", "H", "OX", "OY", "BX", "BY"};
    }
    // Clears properties and set values so that the only parameter state comes from the script.
    config_.adapter.library = scriptedCameraPlugin();
    config_.adapter.properties.clear();
    config_.set_values.clear();
    config_.initial_set_values.clear();
  }

  // The server comes down first, so every adapter should be gone before live_adapters is checked.
  // dlclose runs after the last use of the journal.
  void TearDown() override {
    ServerTest::TearDown();
    if (journal_) {
      EXPECT_EQ(journal_->live_adapters, 0);
    }
    if (handle_) dlclose(handle_);
  }

  // Runs the change under the journal mutex, so it is atomic with respect to the server.
  void script(const std::function<void(ScriptedCameraJournal&)>& change) {
    std::lock_guard<std::mutex> lock(journal_->mutex);
    change(*journal_);
  }

  // The calls recorded since the last clearCalls().
  std::vector<std::string> calls() { return journal_->callsSnapshot(); }
  // Later calls() results hold only what happens after this point.
  void clearCalls() {
    std::lock_guard<std::mutex> lock(journal_->mutex);
    journal_->calls.clear();
  }

  ScriptedCameraJournal* journal_ = nullptr;

 private:
  void* handle_ = nullptr;
};

// The scripted camera reports a single Int32 parameter, which has an empty allowed list.
TEST_F(ScriptedEndpoints, ParamsList) {
  startServer();
  connectCamera();
  EXPECT_EQ(get("/params"), R"({"Scripted":{"value":1,"camera":"Scripted","type":"Int32","write_access":true,"allowed":[]}})");
}

// The content type follows the extension case-sensitively (".XML" is served as octet-stream). The
// extension is echoed with JSON escaping. Empty content means the adapter has no document, yet
// /content still answers 200 with a plain-text message.
TEST_F(ScriptedEndpoints, NativeDocumentIsServedWithTheTypeOfItsExtension) {
  startServer();
  connectCamera();
  struct Case {
    std::string content;
    std::string extension;
    std::string description;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {R"({"scripted":true})", ".json",
       R"({"available":true,"extension":".json","size":17,"content_url":"/params/native/content"})",
       "application/json"},
      {"<RegisterDescription/>", ".xml",
       R"({"available":true,"extension":".xml","size":22,"content_url":"/params/native/content"})", "application/xml"},
      {"<X/>", ".XML", R"({"available":true,"extension":".XML","size":4,"content_url":"/params/native/content"})",
       "application/octet-stream"},
      {"binary", ".bin\"", R"({"available":true,"extension":".bin\"","size":6,"content_url":"/params/native/content"})",
       "application/octet-stream"},
      {"", ".xml", R"({"available":false,"message":"Native document not supported by this adapter"})", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension + " " + c.content);
    script([&](ScriptedCameraJournal& j) { j.native_document = {c.content, c.extension}; });
    EXPECT_EQ(get("/params/native"), c.description);
    auto content = client_->Get("/params/native/content");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->status, 200);
    EXPECT_EQ(content->get_header_value("Content-Type"), c.content_type);
    EXPECT_EQ(content->body, c.content.empty() ? "Native document not supported" : c.content);
  }
  // The content route answers only GET.
  auto post_raw = client_->Post("/params/native/content", "", "text/plain");
  ASSERT_TRUE(post_raw);
  EXPECT_EQ(post_raw->status, 404);
}

// The value text is echoed as a JSON string and escaped. The written type is chosen from the text:
// "5" gives Int32, "5e-1" Double, "true" Bool, and anything else, such as 1.2.3, gives String.
TEST_F(ScriptedEndpoints, SetEchoesItsTextsEscapedAndStoresThem) {
  startServer();
  connectCamera();
  struct Case {
    std::string body;
    std::string answer;
    std::string written_type;
  };
  const std::vector<Case> cases = {
      {R"({"name":"X","value":"5"})", R"({"status":"ok","message":"Parameter set","name":"X","value":"5"})", "Int32"},
      {R"({"name":"X","value":1.2.3})", R"({"status":"ok","message":"Parameter set","name":"X","value":"1.2.3"})",
       "String"},
      {R"({"name":"X","value":5e-1})", R"({"status":"ok","message":"Parameter set","name":"X","value":"5e-1"})",
       "Double"},
      {R"({"name":"X","value":1,"force":true})",
       R"({"status":"ok","message":"Parameter set","name":"X","value":"1,\"force\":true"})", "String"},
      {R"({"value":"1","name":"X"})",
       R"({"status":"ok","message":"Parameter set","name":"X","value":"1\",\"name\":\"X"})", "String"},
      {R"({"name":"Y","value":"a\"b"})", R"({"status":"ok","message":"Parameter set","name":"Y","value":"a\\\"b"})",
       "String"},
      {R"({"name":"Z","value":true})", R"({"status":"ok","message":"Parameter set","name":"Z","value":"true"})",
       "Bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post("/set", c.body), c.answer);
    const auto writes = journal_->writesSnapshot();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(nubra::fnd::GetDataTypeStr2(writes.back().GetType()), c.written_type);
  }
  // set_values keeps the last text per name. X holds the value-first row, which replaced the
  // earlier "1,\"force\":true".
  EXPECT_NE(get("/config").find(R"("set_values":{"X":"1\",\"name\":\"X","Y":"a\\\"b","Z":"true"},)"),
            std::string::npos);
}

// A non-standard error becomes HTTP 500 with "Unknown error", and the server stays healthy after
// it.
TEST_F(ScriptedEndpoints, NonStandardCameraErrorsBecomeServerErrors) {
  script([](ScriptedCameraJournal& j) { j.write_non_std_errors.insert("Odd"); });
  startServer();
  connectCamera();
  auto response = client_->Post("/set", R"({"name":"Odd","value":1})", "application/json");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, R"({"error":"Unknown error"})");
  EXPECT_EQ(get("/health"), R"({"status":"ok"})");
}

// The six writes always run in the order shown, whatever fails. With ignore_write_protected set,
// OX and BY errors like these are skipped: 6 − 2 = 4. Without the flag, OX fails: 6 − 1 = 5. With
// the flag, a hardware fault on W still fails while OX is skipped: 6 − 1 − 1 = 4.
TEST_F(ScriptedEndpoints, ResetRoiReportsSkippedAndFailedWrites) {
  struct Case {
    bool ignore_write_protected;
    std::map<std::string, std::string> errors;
    std::string answer;
  };
  const std::string advice = " parameter(s). Consider setting setup.ignore_write_protected_pars: true in the config.";
  const std::vector<Case> cases = {
      {false, {}, R"({"status":"ok","reset_count":6,"sensor_width":640,"sensor_height":480})"},
      {true, {{"OX", "access-denied: locked"}, {"BY", "write-protected while streaming"}},
       R"({"status":"ok","reset_count":4,"sensor_width":640,"sensor_height":480,"skipped":["OX","BY"]})"},
      {false, {{"OX", "access-denied: locked"}},
       R"({"status":"error","message":"ROI reset failed for 1)" + advice + R"(","reset_count":5,"failed":["OX"]})"},
      {true, {{"OX", "access-denied: locked"}, {"W", "hardware fault"}},
       R"({"status":"error","message":"ROI reset failed for 1)" + advice + R"(","reset_count":4,"failed":["W"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    config_.setup.ignore_write_protected_pars = c.ignore_write_protected;
    script([&](ScriptedCameraJournal& j) { j.write_errors = c.errors; });
    startServer();
    connectCamera();
    // Drops the calls from connecting, so only the reset writes are compared.
    clearCalls();
    EXPECT_EQ(post("/reset_roi"), c.answer);
    EXPECT_EQ(calls(), (std::vector<std::string>{"write OX", "write OY", "write BX", "write BY", "write W", "write H"}));
    // Stops the server so the next row starts with its own config. The fixture TearDown still runs
    // at the end.
    ServerTest::TearDown();
  }
  EXPECT_TRUE(logged("WARNING", "Skipping write-protected ROI parameter 'OX' (setup.ignore_write_protected_pars=true)"));
  EXPECT_TRUE(logged("WARNING", "Reset ROI failed for 'W': hardware fault"));
}

// A zero sensor height is refused before any write. In the second part, 6 writes minus BX and BY
// (unnamed) minus the failed H leave a reset_count of 3.
TEST_F(ScriptedEndpoints, ResetRoiNeedsTheSensorSizeAndSkipsUnnamedParameters) {
  startServer();
  connectCamera();
  script([](ScriptedCameraJournal& j) { j.basic.sensor_height = 0; });
  EXPECT_EQ(post("/reset_roi"), R"({"status":"error","message":"Sensor dimensions not available"})");

  script([](ScriptedCameraJournal& j) {
    j.basic.sensor_height = 480;
    j.basic.names.bin_x.clear();
    j.basic.names.bin_y.clear();
    j.write_non_std_errors.insert("H");
  });
  const std::string advice = " parameter(s). Consider setting setup.ignore_write_protected_pars: true in the config.";
  EXPECT_EQ(post("/reset_roi"),
            R"({"status":"error","message":"ROI reset failed for 1)" + advice + R"(","reset_count":3,"failed":["H"]})");
  EXPECT_TRUE(logged("DEBUG", "Skipping ROI parameter with empty name (value=1)"));
  EXPECT_TRUE(logged("ERROR", "Reset ROI failed for 'H' with unknown exception"));
}

// With auto stop on, a write brackets itself with stop and start even when the write is refused.
// The refused value is not stored, and acquisition resumes.
TEST_F(ScriptedEndpoints, FailedWriteWhileAcquiringRestartsAndLeavesSetValues) {
  log_ = &captureLog(nubra::fnd::kInfo);  // the camera delivers frames without pause
  config_.setup.auto_stop_acq_on_par_write = true;
  script([](ScriptedCameraJournal& j) { j.write_errors["Bad"] = "value rejected"; });
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(waitForFrames(3));
  clearCalls();
  EXPECT_EQ(post("/set", R"({"name":"Bad","value":3})"), R"({"status":"error","message":"value rejected"})");
  EXPECT_EQ(calls(), (std::vector<std::string>{"stop", "write Bad", "start"}));
  EXPECT_EQ(get("/config").find("\"Bad\""), std::string::npos);
  EXPECT_NE(get("/status").find(R"("state":"Acquiring")"), std::string::npos);
}

// The scripted camera hands out a frame on every call while acquiring, so a write that
// stops the camera often lands while the capture loop holds a frame. Capture must go
// on once the write has restarted the camera.
TEST_F(ScriptedEndpoints, CaptureSurvivesWritesThatPauseTheCamera) {
  // The log is captured at info so debug lines from continuous frames do not flood it.
  log_ = &captureLog(nubra::fnd::kInfo);
  config_.setup.auto_stop_acq_on_par_write = true;
  config_.initial_set_values = {{"X", "1"}};
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(waitForFrames(3));
  // There are 40 writes; at i = 0, 10, 20 and 30 a reset and an ROI reset are mixed in.
  for (int i = 0; i < 40; ++i) {
    const std::string body = R"({"name":"X","value":)" + std::to_string(i) + "}";
    // A position of 1 means "status":"ok" comes right after the opening brace.
    ASSERT_EQ(post("/set", body).find(R"("status":"ok")"), 1u);
    if (i % 10 == 0) {
      ASSERT_EQ(post("/reset", R"({"names":["X"]})"), R"({"status":"ok","reset_count":1})");
      ASSERT_EQ(post("/reset_roi"), R"({"status":"ok","reset_count":6,"sensor_width":640,"sensor_height":480})");
    }
  }
  EXPECT_NE(get("/statistics/current").find(R"("acquiring":true)"), std::string::npos);
  // Ten more frames past the current total prove that capture is still running, not just flagged.
  const double frames = framesTotal();
  EXPECT_TRUE(waitForFrames(frames + 10));
}

}  // namespace
}  // namespace vistar::test
