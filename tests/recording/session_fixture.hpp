#pragma once
// A running server with the emulator camera and a fresh recording directory, with
// helpers to start sessions, wait for their end and look at the files they wrote.

#include <fitsio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "server_fixture.hpp"

namespace vistar::test {

namespace fs = std::filesystem;

// The FITS files of a folder (not the temporary files of writes in progress), sorted.
inline std::vector<fs::path> fitsFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".fits") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every entry of a folder, recursively.
inline std::size_t entryCount(const fs::path& dir) {
  std::error_code error;
  if (!fs::exists(dir, error)) return 0;
  return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(dir, error), {}));
}

// fitsverify's verdict: empty when the file has no error, otherwise its report.
inline std::string fitsverifyErrors(const fs::path& file) {
  const ProcessResult result = runProcess({"fitsverify", "-q", file.string()});
  if (result.exit_code == 0 && result.out.find("verification OK") != std::string::npos) return {};
  return result.out + result.err;
}

// The FRAMEID keyword of every image HDU of the file, in order.
inline std::vector<long> frameIdsOf(const fs::path& file) {
  std::vector<long> ids;
  fitsfile* fits = nullptr;
  int status = 0;
  if (fits_open_file(&fits, file.c_str(), READONLY, &status) != 0) return ids;
  int hdus = 0;
  fits_get_num_hdus(fits, &hdus, &status);
  for (int i = 1; i <= hdus && status == 0; ++i) {
    int type = 0;
    fits_movabs_hdu(fits, i, &type, &status);
    long id = 0;
    int key_status = 0;
    if (fits_read_key(fits, TLONG, "FRAMEID", &id, nullptr, &key_status) == 0) ids.push_back(id);
  }
  int close_status = 0;
  fits_close_file(fits, &close_status);
  return ids;
}

// NAXIS3 of the primary image (1 for a two-axis image), 0 when unreadable.
inline long planesOf(const fs::path& file) {
  fitsfile* fits = nullptr;
  int status = 0;
  if (fits_open_file(&fits, file.c_str(), READONLY, &status) != 0) return 0;
  int naxis = 0;
  long axes[3] = {0, 0, 1};
  fits_get_img_dim(fits, &naxis, &status);
  fits_get_img_size(fits, 3, axes, &status);
  fits_close_file(fits, &status);
  return status == 0 ? (naxis >= 3 ? axes[2] : 1) : 0;
}

class RecordingTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The recording directory sits in a folder of its own, so that paths next to it
    // (a parent's "x", a sibling with the same prefix) belong to this test alone.
    base_ = fs::temp_directory_path() /
            ("vistar_rec_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    root_ = base_ / "recordings";
    fs::remove_all(base_);
    fs::create_directories(root_);
    config_.recording.directory = root_.string();
    config_.set_values["AcquisitionFrameRate"] = "50";
  }
  void TearDown() override {
    ServerTest::TearDown();
    std::error_code error;
    fs::remove_all(base_, error);
  }

  // A connected, acquiring server.
  void startAcquiring() {
    startServer();
    connectCamera();
    startAcquisition();
  }

  std::string status() { return get("/recording/status"); }
  bool recording() { return status().find(R"("recording":true)") != std::string::npos; }
  // Waits until no session is active.
  bool waitForIdle(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return eventually([&] { return !recording(); }, timeout);
  }
  // Removes a folder a session is writing into: a file the session creates between the
  // listing and the removal of the folder makes one try fail, so it is tried again.
  bool removeFolderBeingWritten(const fs::path& folder) {
    return eventually([&] {
      std::error_code error;
      fs::remove_all(folder, error);
      return !error && !fs::exists(folder);
    });
  }

  fs::path base_;  // the test's own folder, holding root_
  fs::path root_;
};

}  // namespace vistar::test
