// Recording sessions on a running server: layouts, request fields, limits, triggers,
// starts and stops, and write failures.

#include <fstream>

#include "session_fixture.hpp"

namespace vistar::test {
namespace {

using Sessions = RecordingTest;

// The camera is connected but acquisition never starts, so start must fail. Stop on an idle server
// still answers ok, and nothing appears under root_.
TEST_F(Sessions, StartWithoutAcquisitionIsRefused) {
  startServer();
  connectCamera();
  EXPECT_EQ(post("/recording/start"), R"({"status":"error","message":"Cannot record: acquisition not running"})");
  EXPECT_EQ(post("/recording/stop"), R"({"status":"ok","message":"No recording active"})");
  EXPECT_EQ(entryCount(root_), 0u);
}

// With no body the session takes the configured values: fits format, 10 frames, no period and no
// size limit, written to root_.
TEST_F(Sessions, EmptyRequestStartsTheConfiguredSession) {
  startAcquiring();
  const std::string answer = post("/recording/start");
  EXPECT_EQ(answer, R"({"status":"ok","message":"Recording started","format":"fits","nb_of_frames":10,"period":0,"max_size":0,"directory":")" +
                        root_.string() + "\"}");
  // The limit of 10 frames ends the session by itself; waitForIdle polls status until recording is
  // false, for up to 30 s.
  ASSERT_TRUE(waitForIdle());
  // The fits layout writes one file per frame, so 10 frames give 10 files.
  EXPECT_EQ(fitsFiles(root_).size(), 10u);
  const std::string done = status();
  EXPECT_EQ(member(done, "frames_done"), 10) << done;
  EXPECT_EQ(member(done, "write_errors"), 0) << done;
  // The exact substring fixes the member order and the zero values of the counters that come
  // before free_space_mb.
  EXPECT_NE(done.find(R"(,"drops":0,"write_errors":0,"last_error":"","drops_capture":0,"free_space_mb":)"), std::string::npos)
      << done;
  EXPECT_GT(member(done, "free_space_mb"), 0) << "the recording directory's free space: " << done;
}

// Expected outcome of one request body: how many files, NAXIS3 of the first file (1 for a flat
// image) and how many FRAMEID keywords all files hold together.
struct LayoutCase {
  const char* body;
  std::size_t files;
  long planes_of_first;
  std::size_t ids;  // FRAMEID keywords over all files
};

class Layouts : public RecordingTest, public testing::WithParamInterface<LayoutCase> {};

// Every file must pass fitsverify and its frame ids must be contiguous. Afterwards stop must find
// nothing active.
TEST_P(Layouts, RecordExactlyTheFramesAskedForAndPassFitsverify) {
  const LayoutCase& c = GetParam();
  startAcquiring();
  ASSERT_NE(post("/recording/start", c.body).find(R"("status":"ok")"), std::string::npos);
  ASSERT_TRUE(waitForIdle());
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), c.files);
  EXPECT_EQ(planesOf(files.front()), c.planes_of_first);
  std::vector<long> ids;
  for (const auto& file : files) {
    EXPECT_EQ(fitsverifyErrors(file), "") << file;
    for (long id : frameIdsOf(file)) ids.push_back(id);
  }
  EXPECT_EQ(ids.size(), c.ids);
  // Sorting makes the contiguity check independent of file order and of HDU order.
  std::sort(ids.begin(), ids.end());
  // The loop starts at 1, so an empty id list, as in the cube cases, checks nothing.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "frame ids are contiguous";
  // entryCount counts every entry while fitsFiles counts only .fits files, so equality means no
  // temporary file or extra folder is left.
  EXPECT_EQ(entryCount(root_), c.files) << "no temporary file is left behind";
  EXPECT_EQ(post("/recording/stop"), R"({"status":"ok","message":"No recording active"})");
}

// With 5 frames, fits gives 5 one-plane files with one FRAMEID each and mef gives one file holding
// 5 ids. The cube gives one file of 5 planes in which no FRAMEID is found, with or without the
// timestamp table.
INSTANTIATE_TEST_SUITE_P(
    Recording, Layouts,
    testing::Values(LayoutCase{R"({"nb_of_frames": 5, "format": "fits"})", 5, 1, 5},
                    LayoutCase{R"({"nb_of_frames": 5, "format": "fits:mef"})", 1, 1, 5},
                    LayoutCase{R"({"nb_of_frames": 5, "format": "fits:cube"})", 1, 5, 0},
                    LayoutCase{R"({"nb_of_frames": 5, "format": "fits:cube", "cube_timestamp_table": "true"})", 1, 5, 0}));

// A request body and the message the server must refuse it with; the backslashes are the JSON
// escapes of quotes that the server echoes back.
struct RefusedBodyCase {
  const char* body;
  const char* message;
};

// Bodies that are not one complete JSON object, including a truncated object or one with trailing
// text, get the same message. A member of the wrong kind is named and its value echoed as JSON.
TEST_F(Sessions, BodiesThatAreNotAnObjectOrHoldAWrongKindOfValueStartNothing) {
  const RefusedBodyCase cases[] = {
      {"garbage", "Request body is not a JSON object"},
      {"[1, 2]", "Request body is not a JSON object"},
      {R"({"nb_of_frames": 5)", "Request body is not a JSON object"},
      {R"({"nb_of_frames": 5} trailing)", "Request body is not a JSON object"},
      {R"({"nb_of_frames": "ten"})", R"(Invalid 'nb_of_frames' value: \"ten\")"},
      {R"({"nb_of_frames": 2.5})", "Invalid 'nb_of_frames' value: 2.5"},
      {R"({"max_size": 99999999999})", "Invalid 'max_size' value: 99999999999"},
      {R"({"period": "x"})", R"(Invalid 'period' value: \"x\")"},
      {R"({"format": 3})", "Invalid 'format' value: 3"},
      {R"({"cube_timestamp_table": 1})", "Invalid 'cube_timestamp_table' value: 1"},
      {R"({"delay": null})", "Invalid 'delay' value: null"},
      {R"({"keywords": ["OBJECT"]})", R"(Invalid 'keywords' value: [\"OBJECT\"])"},
  };
  startAcquiring();
  for (const RefusedBodyCase& c : cases) {
    SCOPED_TRACE(c.body);
    // Each expected answer is the message wrapped in the error envelope, and no refusal may leave
    // a session active.
    EXPECT_EQ(post("/recording/start", c.body), std::string(R"({"status":"error","message":")") + c.message + "\"}");
    EXPECT_FALSE(recording());
  }
  // Checked after all cases: no refused body created a file or folder.
  EXPECT_EQ(entryCount(root_), 0u);
  // Blank and empty bodies keep meaning the configured values; unknown members are ignored.
  for (const char* body : {"", " \n ", R"({"nb_of_frames": 1, "unknown": [1, {"a": null}]})"}) {
    SCOPED_TRACE(body);
    // rfind with position 0 tests that the answer begins with this prefix and leaves the rest of
    // it unchecked.
    EXPECT_EQ(post("/recording/start", body).rfind(R"({"status":"ok","message":"Recording started")", 0), 0u);
    // Stopping between bodies makes each start begin from idle instead of replacing a running
    // session.
    post("/recording/stop");
  }
}

// A separator in filename_pattern or in file_id is refused in the fits and mef layouts alike,
// before anything is made, so root_ stays empty.
TEST_F(Sessions, ANameThatWouldLeadIntoAFolderIsRefusedCreatingNothing) {
  startAcquiring();
  for (const char* body : {R"({"filename_pattern": "newsub/${frame_id}.fits"})", R"({"file_id": "a/b"})",
                           R"({"format": "fits:mef", "file_id": "night/one"})"}) {
    SCOPED_TRACE(body);
    const std::string answer = post("/recording/start", body);
    EXPECT_EQ(answer.rfind(R"({"status":"error","message":"File name must not contain a folder separator: )", 0), 0u)
        << answer;
    EXPECT_FALSE(recording());
  }
  EXPECT_EQ(entryCount(root_), 0u);
}

// 200 frames per second, up from the fixture's 50, shortens the run; the session must end at
// exactly 10 ids and log the limit.
TEST_F(Sessions, FrameLimitEndsTheSessionByItself) {
  config_.set_values["AcquisitionFrameRate"] = "200";
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 10, "format": "fits:mef"})");
  ASSERT_TRUE(waitForIdle());
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(frameIdsOf(files[0]).size(), 10u);
  EXPECT_TRUE(logged("INFO", "Recording: frame limit reached (10/10)"));
  EXPECT_EQ(post("/recording/stop"), R"({"status":"ok","message":"No recording active"})");
}

// With nb_of_frames 0 only the 0.5 s period can end the session; at least 2 planes shows that more
// than one frame arrived.
TEST_F(Sessions, TimeLimitEndsTheSession) {
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 0, "period": 0.5, "format": "fits:cube"})");
  ASSERT_TRUE(waitForIdle());
  EXPECT_TRUE(log_->contains("Recording: time limit reached ("));
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_GE(planesOf(files[0]), 2);
}

TEST_F(Sessions, TwoLimitsOnOneFrameAreBothLoggedInOrder) {
  // 256 x 192 x 2 bytes: 10 frames are 0.94 MB, 11 frames pass 1 MB; the frame limit 11
  // and the size limit 1 MB are reached by the same frame.
  config_.set_values["PixelFormat"] = "Mono16";
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 11, "max_size": 1, "format": "fits:mef"})");
  ASSERT_TRUE(waitForIdle());
  // indexOf returns -1 for a missing line, so both positions are checked before their order is
  // compared.
  const auto frame_line = log_->indexOf("Recording: frame limit reached (11/11)");
  const auto size_line = log_->indexOf("Recording: size limit reached (");
  ASSERT_GE(frame_line, 0);
  ASSERT_GE(size_line, 0);
  EXPECT_LT(frame_line, size_line);
}

// A 3 s delay leaves time to see the waiting state, in which elapsed and eta are still 0.
TEST_F(Sessions, DelayedStartCountsDownAndStopDuringTheWaitCreatesNothing) {
  startAcquiring();
  post("/recording/start", R"({"trigger": "delay", "delay": 3, "directory": "later"})");
  std::string first = status();
  EXPECT_NE(first.find(R"({"recording":true,"waiting":true,"wait_remaining":)"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("elapsed":0.0,"eta":0.0)"), std::string::npos) << first;
  // Polls until wait_remaining has fallen more than 0.2 s below the first reading, which shows the
  // countdown runs.
  ASSERT_TRUE(eventually([&] { return member(status(), "wait_remaining") < member(first, "wait_remaining") - 0.2; }));
  EXPECT_NE(post("/recording/stop").find("Recording stopped"), std::string::npos);
  EXPECT_TRUE(logged("INFO", "Recorder thread: cancelled before start"));
  // The test requires that the session's directory not exist after a stop during the wait.
  EXPECT_FALSE(fs::exists(root_ / "later"));
  const std::string idle = status();
  // Everything before free_space_mb is compared exactly because free space varies; frames_target
  // is 10, the configured value, since the body gave none.
  EXPECT_EQ(idle.substr(0, idle.find(R"(,"free_space_mb":)")),
            R"({"recording":false,"waiting":false,"wait_remaining":0.0,"frames_done":0,"frames_target":10,"mb_written":0.00,"elapsed":0.0,"eta":0.0,"drops":0,"write_errors":0,"last_error":"","drops_capture":0)");
}

// A label, the start_time text to send and whether the session must wait before recording.
struct ScheduleCase {
  const char* what;
  std::string start_time;
  bool waits;
};

TEST_F(Sessions, ScheduledStarts) {
  // Formats now plus the offset as UTC text of the form year-month-dayThour:minute:second, with no
  // zone suffix.
  const auto utc = [](std::chrono::seconds from_now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
    return std::string(text);
  };
  // A time 30 s ahead must wait; a past time or text that does not parse must start at once and
  // record the 2 frames.
  const ScheduleCase cases[] = {
      {"in the future", utc(std::chrono::seconds(30)), true},
      {"in the past", utc(std::chrono::seconds(-30)), false},
      {"unparsable", "tomorrow at noon", false},
  };
  startAcquiring();
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.what);
    post("/recording/start", R"({"trigger": "absolute", "nb_of_frames": 2, "start_time": ")" + c.start_time + "\"}");
    if (c.waits) {
      // More than 20 s remaining leaves a margin under the 30 s offset for start-up and polling.
      ASSERT_TRUE(eventually([&] { return member(status(), "wait_remaining") > 20; }));
      EXPECT_TRUE(log_->contains("Recording scheduled for " + c.start_time + " (in "));
      // Stopping here makes the next case start from idle.
      post("/recording/stop");
    } else {
      ASSERT_TRUE(waitForIdle());
      EXPECT_EQ(member(status(), "frames_done"), 2);
    }
  }
}

// The first session is unbounded; a second start stops it, and only the second answer carries
// previous_session_stopped and previous_frames.
TEST_F(Sessions, StartWhileActiveCompletesTheFirstSessionFirstAndSaysSo) {
  startAcquiring();
  const std::string first = post("/recording/start", R"({"nb_of_frames": 0, "format": "fits:cube", "file_id": "first"})");
  EXPECT_EQ(first.find("previous_session_stopped"), std::string::npos) << first;
  // At least 3 frames are awaited so the first cube holds data before it is replaced.
  ASSERT_TRUE(eventually([&] { return member(status(), "frames_done") >= 3; }));
  const std::string second = post("/recording/start", R"({"nb_of_frames": 3, "format": "fits:mef", "file_id": "second"})");
  EXPECT_TRUE(logged("WARNING", "Recording already active, stopping first"));
  ASSERT_TRUE(waitForIdle());
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) EXPECT_EQ(fitsverifyErrors(file), "") << file;
  // By the configured pattern a name begins with its file_id, which tells the cube of the first
  // session apart from the mef file.
  const fs::path cube = files[0].filename().string().rfind("first", 0) == 0 ? files[0] : files[1];
  EXPECT_NE(second.find(R"(,"previous_session_stopped":true,"previous_frames":)" + std::to_string(planesOf(cube)) + "}"),
            std::string::npos)
      << second;
}

// At 100 frames per second, 200 frames take about 2 s; ids must not skip, and no frame may be
// dropped by the recorder or by capture.
TEST_F(Sessions, FramesAtOneHundredPerSecondAllReachTheFiles) {
  config_.set_values["AcquisitionFrameRate"] = "100";
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 200, "format": "fits:mef"})");
  ASSERT_TRUE(waitForIdle());
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u);
  const auto ids = frameIdsOf(files[0]);
  ASSERT_EQ(ids.size(), 200u);
  // ASSERT stops at the first gap, so a broken run reports one frame instead of many.
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1) << "frame " << i;
  EXPECT_EQ(member(status(), "drops"), 0);
  EXPECT_EQ(member(get("/statistics/current"), "frames_dropped_capture"), 0);
}

// Once the session's folder is removed its writes fail; the test waits for 5 such errors, then
// stops.
TEST_F(Sessions, FailedWritesAreCountedAndLoggedWithTheirCount) {
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 0, "period": 0, "directory": "night"})");
  ASSERT_TRUE(eventually([&] { return member(status(), "frames_done") >= 2; }));
  ASSERT_TRUE(removeFolderBeingWritten(root_ / "night"));  // the session's folder vanishes
  ASSERT_TRUE(eventually([&] { return member(status(), "write_errors") >= 5; }));
  const double done = member(status(), "frames_done");
  post("/recording/stop");
  EXPECT_TRUE(log_->contains("frames could not be written in the last"));
  // One frame may finish between reading frames_done and the stop taking effect.
  EXPECT_LE(member(status(), "frames_done"), done + 1);
}

// A regular file named taken makes creating taken/night fail, so start is refused, no session runs
// and the refusal does not count as a write error.
TEST_F(Sessions, ADirectoryThatCannotBeMadeIsRefusedAtStart) {
  startAcquiring();
  // A file stands where the session's folder would be created.
  std::ofstream(root_ / "taken") << "not a folder";
  const std::string answer = post("/recording/start", R"({"nb_of_frames": 1, "directory": "taken/night"})");
  EXPECT_EQ(answer.rfind(R"({"status":"error","message":"Recording directory cannot be created: )", 0), 0u) << answer;
  EXPECT_FALSE(recording());
  EXPECT_EQ(member(status(), "write_errors"), 0);
}

// A buffer size of 0 must not stop frames from being taken; the 5-frame session still records all
// 5.
TEST_F(Sessions, BufferOfZeroHasNoFrameCountBound) {
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 5, "max_frames_buffer": 0, "format": "fits:mef"})");
  ASSERT_TRUE(waitForIdle());
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(frameIdsOf(files[0]).size(), 5u);
}

TEST_F(Sessions, ConfigAnswerShowsTheConfiguredSection) {
  // Set before startServer because the answer must show this value; the rest are the defaults plus
  // the fixture's directory, in a fixed member order.
  config_.recording.period = 2.5;
  startServer();
  EXPECT_EQ(get("/recording/config"),
            R"({"directory":")" + root_.string() +
                R"(","format":"fits","compression":"none","file_id":"Vistar","filename_pattern":"${file_id}_${camera_name}_${timestamp}_${frame_id}.fits","overwrite_policy":"increment","cube_timestamp_table":false,"nb_of_frames":10,"period":2.5,"max_size":0,"max_frames_buffer":100,"trigger":"immediate","delay":0,"start_time":"","min_free_space_mb":1024,"keywords":{}})");
}

}  // namespace
}  // namespace vistar::test
