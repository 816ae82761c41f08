// /params, /params/native, /set, /reset_roi and /reset against the emulator camera.

#include <string>
#include <vector>

#include "server_fixture.hpp"

namespace vistar::test {
namespace {

using ParameterEndpoints = ServerTest;

// The error answer of each parameter endpoint except /params/native when no camera is connected.
const std::string kNotConnected = R"({"status":"error","message":"Not connected"})";

// The member object of parameter `name` in a /params answer.
std::string paramEntry(const std::string& params, const std::string& name) {
  // The key ends in ":{" so the name must open an object member. A value such as "camera":"Width"
  // does not match.
  const std::string key = "\"" + name + "\":{";
  const std::size_t start = params.find(key);
  if (start == std::string::npos) return {};
  // Cuts at the first closing brace after the key, which ends the entry because each entry is a
  // flat object. A missing name yields an empty string, which makes the callers' prefix checks
  // fail.
  return params.substr(start, params.find('}', start) - start + 1);
}

// /set without a name answers "Missing 'name' field" even with no connection, so /set checks its
// body before the connection. /reset with an empty body answers "Not connected", so it checks the
// connection first.
TEST_F(ParameterEndpoints, NotConnectedAnswers) {
  startServer();
  struct Case {
    std::string path;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/params", "", kNotConnected},
      {"/params/native", "", R"({"available":false,"message":"Not connected"})"},
      {"/set", R"({"name":"Gain","value":1})", kNotConnected},
      {"/set", R"({"value":1})", R"({"status":"error","message":"Missing 'name' field"})"},
      {"/reset_roi", "", kNotConnected},
      {"/reset", R"({"names":["Gain"]})", kNotConnected},
      {"/reset", "", kNotConnected},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.path, c.body), c.answer) << c.path << " " << c.body;

  // The raw native document still answers 200, as plain text rather than an error object, when no
  // camera is connected.
  auto content = client_->Get("/params/native/content");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->status, 200);
  EXPECT_EQ(content->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(content->body, "Not connected");
}

// Checks the opening member, the closing of the whole object and five complete entries. The debug
// log reports the exact byte size of the answer and 17 parameters.
TEST_F(ParameterEndpoints, ParamsListEveryFeatureWithItsMetadata) {
  startServer();
  connectCamera();
  const std::string params = get("/params");
  // value prints with six decimals, while min and max use stream format, as in 6e+07.
  EXPECT_EQ(params.rfind(R"({"ExposureTime":{"value":10000.000000,"camera":"ExposureTime","type":"Float",)", 0), 0u)
      << params;
  EXPECT_EQ(params.substr(params.size() - 2), "}}");
  EXPECT_TRUE(logged("DEBUG", "Params response: " + std::to_string(params.size()) + " bytes, 17 parameters"));

  const std::pair<std::string, std::string> entries[] = {
      {"ExposureTime",
       R"("ExposureTime":{"value":10000.000000,"camera":"ExposureTime","type":"Float","write_access":true,)"
       R"("allowed":[],"unit":"us","min":10,"max":6e+07,"description":"Exposure time of each frame"})"},
      {"AcquisitionFrameRate",
       R"("AcquisitionFrameRate":{"value":20.000000,"camera":"AcquisitionFrameRate","type":"Float",)"
       R"("write_access":true,"allowed":[],"unit":"Hz","min":0,"max":10000,)"
       R"("description":"Frames per second; 0 delivers frames as fast as they are asked for"})"},
      {"Width",
       R"("Width":{"value":256,"camera":"Width","type":"Int32","write_access":true,"allowed":[],"unit":"px",)"
       R"("min":1,"max":256,"increment":1,"description":"Width of the region of interest, in binned pixels"})"},
      {"PixelFormat",
       R"("PixelFormat":{"value":"Mono16","camera":"PixelFormat","type":"String","write_access":true,)"
       R"("allowed":["Mono8","Mono16","Mono32","Float"],"description":"Format of the delivered pixels"})"},
      {"SensorWidth",
       R"("SensorWidth":{"value":256,"camera":"SensorWidth","type":"Int32","write_access":false,"allowed":[],)"
       R"("unit":"px","min":256,"max":256,"increment":1,"description":"Width of the sensor"})"},
  };
  // Entries are flat objects, so paramEntry returns each one whole and it can be compared exactly.
  for (const auto& [name, entry] : entries) EXPECT_EQ(paramEntry(params, name), entry);
}

TEST_F(ParameterEndpoints, NativeDocumentIsTheCamerasGenicamXml) {
  startServer();
  connectCamera();
  // The document carries the current DeviceTemperature, whose printed digits change from
  // one request to the next; exact sizes are checked with the scripted camera's documents.
  const std::string description = get("/params/native");
  auto content = client_->Get("/params/native/content");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->get_header_value("Content-Type"), "application/xml");
  // rfind at position 0 checks that the body starts with an XML declaration.
  EXPECT_EQ(content->body.rfind("<?xml", 0), 0u);
  EXPECT_NE(content->body.find("ExposureTime"), std::string::npos);
  const std::string head = R"({"available":true,"extension":".xml","size":)";
  const std::string tail = R"(,"content_url":"/params/native/content"})";
  ASSERT_EQ(description.rfind(head, 0), 0u) << description;
  ASSERT_GT(description.size(), head.size() + tail.size());
  EXPECT_EQ(description.substr(description.size() - tail.size()), tail);
  // stol reads the digits after the head and stops at the comma before content_url.
  const long size = std::stol(description.substr(head.size()));
  // The description and the body come from two separate requests, so up to 32 bytes of difference
  // is allowed.
  EXPECT_NEAR(static_cast<double>(size), static_cast<double>(content->body.size()), 32.0);
}

// Values may be JSON strings or numbers, and blanks or newlines in the body are tolerated. The
// answer echoes the value text without quotes. /params shows the value converted to the
// parameter's type, for example 2500.5 as 2500.500000 and Mono8 quoted.
TEST_F(ParameterEndpoints, SetWritesConvertedValuesAndRemembersThem) {
  startServer();
  connectCamera();
  struct Case {
    std::string body;
    std::string name;
    std::string echoed;
    std::string param_value;  // as /params then shows it
  };
  const std::vector<Case> cases = {
      {R"({"name": "ExposureTime", "value": "2500.5"})", "ExposureTime", "2500.5", "2500.500000"},
      {R"({"name":"Gain","value":3})", "Gain", "3", "3.000000"},
      {"{\"name\":\n\t\"Width\" ,\"value\": \"128\" }", "Width", "128", "128"},
      {R"({"name":"PixelFormat","value":"Mono8"})", "PixelFormat", "Mono8", "\"Mono8\""},
      {R"({"value":"Gradient","name":"TestPattern"})", "TestPattern", R"(Gradient\",\"name\":\"TestPattern)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string answer = post("/set", c.body);
    // An empty param_value marks the case that is expected to be refused.
    if (c.param_value.empty()) {
      // The value runs to the closing brace and swallows the name member; the camera refuses it.
      EXPECT_EQ(answer.rfind(R"({"status":"error","message":"TestPattern: )", 0), 0u) << answer;
      continue;
    }
    EXPECT_EQ(answer, R"({"status":"ok","message":"Parameter set","name":")" + c.name + R"(","value":")" +
                          c.echoed + R"("})");
    // The entry must start with the name followed directly by value, which /params lists first.
    EXPECT_EQ(paramEntry(get("/params"), c.name).rfind("\"" + c.name + "\":{\"value\":" + c.param_value + ",", 0), 0u);
  }
  const std::string config = get("/config");
  // set_values lists names in alphabetical order, not in write order, and keeps the texts as
  // written: 2500.5, not 2500.500000. The refused TestPattern write is absent.
  EXPECT_NE(config.find(R"("set_values":{"AcquisitionFrameRate":"20","ExposureTime":"2500.5","Gain":"3",)"
                        R"("PixelFormat":"Mono8","Width":"128"},)"),
            std::string::npos)
      << config;
}

TEST_F(ParameterEndpoints, FailedWritesAnswerTheCameraErrorAndLeaveSetValuesAlone) {
  config_.setup.ignore_write_protected_pars = true;  // does not apply to single writes
  startServer();
  connectCamera();
  struct Case {
    std::string body;
    std::string message;
  };
  // Each refusal passes the camera's message through in the status error form. A non-string name
  // such as 5 is reported as the unknown parameter '5', and an array value is quoted whole.
  const std::vector<Case> cases = {
      {R"({"name":"SensorWidth","value":5})", "access-denied: SensorWidth is read-only"},
      {R"({"name":"Width","value":100000})", "Width: 100000 is out of range [1, 256]"},
      {R"({"name":"Gain","value":"loud"})", "Gain: 'loud' is not a number"},
      {R"({"name":"Gain","value":[1,2]})", "Gain: '[1,2]' is not a number"},
      {R"({"name":5,"value":true})", "Unknown parameter '5'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post("/set", c.body), R"({"status":"error","message":")" + c.message + R"("})") << c.body;
  }
  // None of the refused writes reached set_values, which still holds only the configured
  // AcquisitionFrameRate.
  EXPECT_NE(get("/config").find(R"("set_values":{"AcquisitionFrameRate":"20"},)"), std::string::npos);
}

TEST_F(ParameterEndpoints, SetRejectsBadBodiesWithClearErrors) {
  startServer();
  connectCamera();
  const std::string missing_name = R"({"status":"error","message":"Missing 'name' field"})";
  // Empty and non-JSON bodies both lack the quoted name key. A name key with no ':' or nothing
  // after it is malformed. The value needs a closing brace after it, so an object left open fails
  // even when its value string is complete.
  const std::pair<std::string, std::string> cases[] = {
      {"", missing_name},
      {"not json at all", missing_name},
      {R"({"name":)", R"({"status":"error","message":"Malformed 'name' field: no ':' or no end after it"})"},
      {R"({"name")", R"({"status":"error","message":"Malformed 'name' field: no ':' or no end after it"})"},
      {R"({"name":"Gain"})", R"({"status":"error","message":"Missing 'value' field"})"},
      {R"({"name":"Gain","value":)",
       R"({"status":"error","message":"Malformed 'value' field: no ':' or no closing '}' after it"})"},
      {R"({"name":"Gain","value":"1")",
       R"({"status":"error","message":"Malformed 'value' field: no ':' or no closing '}' after it"})"},
  };
  for (const auto& [body, answer] : cases) EXPECT_EQ(post("/set", body), answer) << body;

  // A GET carries its fields in the query, where the quoted keys are not found.
  EXPECT_EQ(get("/set?name=Gain&value=1"), missing_name);

  // A value of a megabyte is refused before it reaches the camera or set_values; a body
  // above the front end's limit is refused before it is read.
  const std::string large = R"({"name":"Gain","value":")" + std::string(1 << 20, '7') + "\"}";
  // 1 << 20 gives 1048576 digits, far above the 65536-byte limit on the value field.
  EXPECT_EQ(post("/set", large), R"({"status":"error","message":"The 'value' field is longer than 65536 bytes"})");
  // None of the oversized value reached set_values.
  EXPECT_EQ(get("/config").find("7777777"), std::string::npos);
  // The connection closes without reading the body: a client still sending it may see
  // the close instead of the answer.
  auto too_large = client_->Post("/set", std::string(server::HttpServer::kMaxBodyBytes + 1, 'x'), "application/json");
  // The client may see the connection close instead of an answer, so the 413 status is checked
  // only when an answer arrived.
  if (too_large) {
    EXPECT_EQ(too_large->status, 413);
  }
  // A normal answer afterwards shows that the server kept serving after the oversized body.
  EXPECT_EQ(get("/health"), R"({"status":"ok"})");
}

// Binning, width, offset and height are all changed before the reset, so each one has something to
// restore.
TEST_F(ParameterEndpoints, ResetRoiRestoresTheFullSensor) {
  startServer();
  connectCamera();
  for (const char* body : {R"({"name":"BinningHorizontal","value":2})", R"({"name":"Width","value":50})",
                           R"({"name":"OffsetX","value":10})", R"({"name":"Height","value":20})"}) {
    ASSERT_NE(post("/set", body).find(R"("status":"ok")"), std::string::npos) << body;
  }
  // reset_count is the number of parameters written. The sensor size in the answer is 256 × 192.
  EXPECT_EQ(post("/reset_roi"), R"({"status":"ok","reset_count":6,"sensor_width":256,"sensor_height":192})");
  EXPECT_TRUE(logged("DEBUG", "Reset ROI: writing 'OffsetX' = 0"));
  EXPECT_TRUE(logged("DEBUG", "Reset ROI: 'Height' OK"));
  const std::string params = get("/params");
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"Width", "256"},
                                    {"Height", "192"},
                                    {"OffsetX", "0"},
                                    {"BinningHorizontal", "1"}}) {
    // Each ROI parameter is back at its full-sensor value: full width and height, offset 0 and
    // binning 1.
    EXPECT_EQ(paramEntry(params, name).rfind("\"" + name + "\":{\"value\":" + value + ",", 0), 0u) << name;
  }
}

TEST_F(ParameterEndpoints, ResetWritesTheConfiguredValues) {
  config_.initial_set_values = {{"ExposureTime", "5000.0"}, {"Gain", "2"}, {"SensorWidth", "256"}};
  startServer();
  connectCamera();
  // The camera is moved away from the configured values first, so the resets below have visible
  // effects.
  ASSERT_NE(post("/set", R"({"name":"ExposureTime","value":777})").find("\"ok\""), std::string::npos);
  ASSERT_NE(post("/set", R"({"name":"Gain","value":7})").find("\"ok\""), std::string::npos);

  struct Case {
    std::string body;
    std::string answer;
  };
  // A name with no configured value is passed over without counting, giving a count of 2. An empty
  // array gives 0. In the third case the second string is never closed, so only Gain counts. A
  // non-array or an unclosed array is invalid. A write-protected name fails, and the answer lists
  // it under failed together with a hint.
  const std::vector<Case> cases = {
      {R"({"names":["ExposureTime","NotConfigured","Gain"]})", R"({"status":"ok","reset_count":2})"},
      {R"({"names":[]})", R"({"status":"ok","reset_count":0})"},
      {R"({"names" : [ "Gain" , "ExposureTime ])", R"({"status":"ok","reset_count":1})"},
      {R"({"list":["Gain"]})", R"({"status":"error","message":"Missing 'names' field"})"},
      {R"({"names":"Gain"})", R"({"status":"error","message":"Invalid 'names' array"})"},
      {R"({"names":["Gain")", R"({"status":"error","message":"Invalid 'names' array"})"},
      {R"({"names":["SensorWidth"]})",
       R"({"status":"error","message":"Write failed for 1 parameter(s). Consider setting )"
       R"(setup.ignore_write_protected_pars: true in the config.","reset_count":0,"failed":["SensorWidth"]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(post("/reset", c.body), c.answer) << c.body;
  const std::string params = get("/params");
  // ExposureTime and Gain are back at their configured 5000.0 and 2, replacing the 777 and 7
  // written above.
  EXPECT_EQ(paramEntry(params, "ExposureTime").rfind(R"("ExposureTime":{"value":5000.000000,)", 0), 0u);
  EXPECT_EQ(paramEntry(params, "Gain").rfind(R"("Gain":{"value":2.000000,)", 0), 0u);
  EXPECT_TRUE(logged("DEBUG", "Resetting parameter 'ExposureTime' to '5000.0'"));
  EXPECT_TRUE(logged("DEBUG", "Reset parameter 'Gain' OK"));
  EXPECT_TRUE(logged("WARNING", "Reset failed for SensorWidth: access-denied: SensorWidth is read-only"));
}

// With ignore_write_protected_pars set, protected names go under skipped instead of failed and the
// answer stays ok. reset_count counts only Gain.
TEST_F(ParameterEndpoints, WriteProtectedParametersAreSkippedWhenConfigured) {
  config_.setup.ignore_write_protected_pars = true;
  config_.initial_set_values = {{"Gain", "1.5"}, {"SensorWidth", "256"}, {"DeviceModelName", "X"}};
  startServer();
  connectCamera();
  EXPECT_EQ(post("/reset", R"({"names":["SensorWidth","Gain","DeviceModelName"]})"),
            R"({"status":"ok","reset_count":1,"skipped":["SensorWidth","DeviceModelName"]})");
  EXPECT_TRUE(logged("WARNING", "Skipping write-protected parameter 'SensorWidth' (setup.ignore_write_protected_pars=true)"));
}

// With auto_stop_acq_on_par_write set, a single /set, /reset_roi and a batched /reset each stop
// acquisition, write, and then restart it, as the log lines show.
TEST_F(ParameterEndpoints, WritesWhileAcquiringStopAndRestartTheCamera) {
  config_.setup.auto_stop_acq_on_par_write = true;
  config_.initial_set_values = {{"Gain", "1"}};
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(waitForFrames(2));

  EXPECT_NE(post("/set", R"({"name":"Gain","value":4})").find("\"ok\""), std::string::npos);
  EXPECT_TRUE(logged("INFO", "Stopping acquisition before writing parameter 'Gain' (setup.auto_stop_acq_on_par_write=true)"));
  EXPECT_TRUE(logged("INFO", "Restarting acquisition after parameter write 'Gain'"));
  EXPECT_EQ(post("/reset_roi"), R"({"status":"ok","reset_count":6,"sensor_width":256,"sensor_height":192})");
  EXPECT_TRUE(logged("INFO", "Stopping acquisition before ROI reset"));
  EXPECT_TRUE(logged("INFO", "Restarting acquisition after ROI reset"));
  EXPECT_EQ(post("/reset", R"({"names":["Gain"]})"), R"({"status":"ok","reset_count":1})");
  EXPECT_TRUE(logged("INFO", "Stopping acquisition before batched reset (1 parameters)"));
  EXPECT_TRUE(logged("INFO", "Restarting acquisition after batched reset"));

  // Capture goes on after every write.
  const double frames = framesTotal();
  EXPECT_NE(get("/statistics/current").find(R"("acquiring":true)"), std::string::npos);
  // The count is taken after the last write, so three more frames prove that capture resumed after
  // the final restart.
  EXPECT_TRUE(waitForFrames(frames + 3));
  EXPECT_NE(get("/status").find(R"("state":"Acquiring")"), std::string::npos);
}

}  // namespace
}  // namespace vistar::test
