/*
 * Records camera frames into FITS files in one of three layouts chosen by the format text: a file
 * per frame, one multi-extension file, or one cube. FitsRecorder forwards every call to its Impl,
 * which holds the session's state. open creates the session folder, resets the counters and
 * readies the layout's writer; recordFrame turns a frame into a plane and hands it to that writer,
 * counting frames, bytes and errors; close finishes the writer's files, moves frames of a file
 * that could not be kept from written to errors, and logs a summary. Frames are accepted only
 * between open and close, and the destructor closes a session still open.
 */
#include "vistar/server/fits_recorder.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <cstring>
#include <optional>

#include "nubra/fnd/log.hpp"
#include "recording/cube_writer.hpp"
#include "recording/frame_failure_log.hpp"
#include "recording/frame_image.hpp"
#include "recording/header_keywords.hpp"
#include "recording/image_data_writer.hpp"
#include "recording/mef_writer.hpp"
#include "recording/session_folder.hpp"
#include "recording/single_frame_writer.hpp"

namespace vistar::server {

namespace {

enum class Layout { SingleFiles, MultiExtension, Cube };

// Only the exact texts select the two one-file layouts.
Layout layoutOf(const std::string& format) {
  // Any other text, including plain "fits" or a misspelling, gives one file per frame.
  if (format == "fits:cube") return Layout::Cube;
  if (format == "fits:mef") return Layout::MultiExtension;
  return Layout::SingleFiles;
}

// The summary's megabytes are binary: 1 MB is 1,048,576 bytes.
constexpr double kBytesPerMB = 1048576.0;

}  // namespace

struct FitsRecorder::Impl {
  Impl(const RecordingConfig& recording, const std::string& camera, HeaderKeywords cameraKeywords,
       std::string recordingRoot)
      : config(recording),
        root(std::move(recordingRoot)),
        cameraName(camera),
        layout(layoutOf(recording.format)),
        keywords(sessionKeywords(std::move(cameraKeywords), recording.keywords)) {}

  // The camera's keywords, then the operator's in name order.
  static HeaderKeywords sessionKeywords(HeaderKeywords camera, const KeywordMap& own) {
    HeaderKeywords operatorKeywords = headerKeywordsOf(own);
    camera.insert(camera.end(), operatorKeywords.begin(), operatorKeywords.end());
    return camera;
  }

  bool open();
  bool recordFrame(const DataFrame& frame);
  bool writeFrame(const DataFrame& frame, const FramePlane& plane);
  void close();
  void finishFiles();
  void noteFile(const std::string& path);
  // A file that could not be kept: its frames count as write errors, not as written.
  void countLostFrames(std::int32_t frames, const std::string& failure);
  bool failed() const;
  void logSessionSummary() const;

  const RecordingConfig config;
  const std::string root;  // the session's folder lies beneath it
  const std::string cameraName;
  const Layout layout;
  const HeaderKeywords keywords;  // written into every image header after the recorder's own
  bool sessionOpen = false;
  std::int32_t frameCount = 0;
  std::uint64_t byteCount = 0;
  std::int32_t writeErrors = 0;
  std::string lastError;  // the latest failure's text
  std::string lastFilePath;
  std::vector<std::string> writtenFiles;
  std::chrono::steady_clock::time_point sessionStart;
  SessionFolder folder;                 // the session's folder, opened by open()
  ImageDataWriter data;                 // conversion buffer, kept for the recorder's life
  std::optional<MefWriter> mef;         // "fits:mef" while open
  std::optional<CubeWriter> cube;       // "fits:cube" while open
};

bool FitsRecorder::Impl::open() {
  // A second open is refused without touching the running session's counters or writers.
  if (sessionOpen) {
    LOG_WARNING("FitsRecorder: session already open");
    return false;
  }
  folder = SessionFolder::open(root, config.directory);
  if (!folder.valid()) {
    // The failure text is the errno message followed by the configured directory.
    lastError = std::string(std::strerror(folder.error())) + ": " + config.directory;
    LOG_ERROR("FitsRecorder: cannot create directory '{}': {}", config.directory, std::strerror(folder.error()));
    return false;
  }
  // Counters are reset only once the folder exists, so a failed folder open leaves the previous
  // session's figures readable.
  frameCount = 0;
  byteCount = 0;
  writeErrors = 0;
  lastError.clear();
  lastFilePath.clear();
  writtenFiles.clear();
  sessionStart = std::chrono::steady_clock::now();
  mef.reset();
  cube.reset();

  // The MEF file is opened and listed at once; the cube writer is only constructed here, and its
  // file is listed when it closes.
  if (layout == Layout::MultiExtension) {
    mef.emplace(config, folder, cameraName, keywords);
    if (!mef->open()) {
      lastError = mef->failure();
      // sessionOpen stays false, so recordFrame refuses frames and close does nothing.
      mef.reset();
      return false;
    }
    noteFile(mef->path());
    LOG_INFO("FitsRecorder: opened MEF file '{}'", mef->path());
  } else if (layout == Layout::Cube) {
    cube.emplace(config, folder, cameraName, keywords);
  }
  sessionOpen = true;
  LOG_INFO("FitsRecorder: session opened (format={}, dir={})", config.format, config.directory);
  return true;
}

bool FitsRecorder::Impl::recordFrame(const DataFrame& frame) {
  if (!sessionOpen) return false;
  bool written = false;
  try {
    const std::optional<FramePlane> plane = framePlane(frame);
    // A frame that yields no plane counts as a write error without changing lastError unless a
    // writer reports a failure.
    written = plane && writeFrame(frame, *plane);
  } catch (const std::exception& error) {
    lastError = std::string(error.what()) + ": frame " + std::to_string(frame.frame_id);
    LOG_FRAME_FAILURE("FitsRecorder: frame {} not written: {}", frame.frame_id, error.what());
  }
  if (!written) {
    ++writeErrors;
    if (mef && !mef->failure().empty()) lastError = mef->failure();
    // A writer's own failure text takes the place of the exception text.
    if (cube && !cube->failure().empty()) lastError = cube->failure();
    return false;
  }
  ++frameCount;
  // Bytes are counted from the frame's raw data, not from what reached the file.
  byteCount += frame.data.size();
  return true;
}

bool FitsRecorder::Impl::writeFrame(const DataFrame& frame, const FramePlane& plane) {
  switch (layout) {
    case Layout::Cube:
      // open constructs the writer of the cube and MEF layouts, so it exists for as long as the
      // session is open.
      return cube->writeFrame(frame, plane, data);
    case Layout::MultiExtension:
      return mef->writeFrame(frame, plane, data);
    case Layout::SingleFiles:
      break;
  }
  const std::optional<std::string> path =
      writeSingleFrameFile(frame, plane, config, folder, cameraName, keywords, data, lastError);
  if (path) noteFile(*path);
  return path.has_value();
}

void FitsRecorder::Impl::close() {
  if (!sessionOpen) return;
  try {
    // A throw from finishing the files is logged, and the rest of close still runs so the session
    // ends.
    finishFiles();
  } catch (const std::exception& error) {
    LOG_ERROR("FitsRecorder: session files not completed: {}", error.what());
  }
  logSessionSummary();
  if (writeErrors > 0) LOG_WARNING("FitsRecorder: {} frames could not be written", writeErrors);
  // Writers are dropped so the next open starts fresh.
  mef.reset();
  cube.reset();
  sessionOpen = false;
}

void FitsRecorder::Impl::finishFiles() {
  if (cube) {
    // The count is taken before close so the frames to count as lost are known if the file cannot
    // be kept.
    const auto frames = static_cast<std::int32_t>(cube->frames());
    if (const std::optional<std::string> path = cube->close()) {
      noteFile(*path);
      if (!cube->failure().empty()) lastError = cube->failure();  // kept, but not whole (a lost table)
    } else {
      countLostFrames(frames, cube->failure());
    }
  }
  if (mef) {
    // The MEF file was listed at open under the name it was meant to get.
    const std::string listed = mef->path();
    const std::int32_t frames = mef->frames();
    const std::optional<std::string> path = mef->close();
    if (!path) {
      countLostFrames(frames, mef->failure());
    } else if (mef->frames() < frames) {  // the end of the file was lost as it closed
      countLostFrames(frames - mef->frames(), mef->failure());
    }
    // The entry listed at open is replaced by the name the file finally got, or removed when the
    // file could not be kept.
    auto entry = std::find(writtenFiles.begin(), writtenFiles.end(), listed);
    if (path) {
      if (entry != writtenFiles.end()) *entry = *path;
      lastFilePath = *path;
    } else {
      if (entry != writtenFiles.end()) writtenFiles.erase(entry);
      if (lastFilePath == listed) lastFilePath.clear();
    }
  }
}

void FitsRecorder::Impl::countLostFrames(std::int32_t frames, const std::string& failure) {
  if (frames == 0 && failure.empty()) return;  // nothing was written
  // The bytes removed are the average per frame times the frames lost: 10 frames of 1000 bytes
  // with 3 lost leave 700; a zero frame count skips the division.
  if (frameCount > 0) byteCount -= byteCount / static_cast<std::uint64_t>(frameCount) * static_cast<std::uint64_t>(frames);
  frameCount -= frames;
  writeErrors += frames;
  if (!failure.empty()) lastError = failure;
}

// Only the MEF and cube writers can report failure; one file per frame never does.
bool FitsRecorder::Impl::failed() const { return (mef && mef->failed()) || (cube && cube->failed()); }

void FitsRecorder::Impl::noteFile(const std::string& path) {
  lastFilePath = path;
  writtenFiles.push_back(path);
}

void FitsRecorder::Impl::logSessionSummary() const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sessionStart).count();
  const double megabytes = static_cast<double>(byteCount) / kBytesPerMB;
  // The rate is zero when no time passed or no frame was recorded, avoiding a division by zero.
  const double fps = seconds > 0 && frameCount > 0 ? frameCount / seconds : 0.0;
  const double megabytes_per_second = seconds > 0 ? megabytes / seconds : 0.0;
  LOG_INFO("=== Recording Session Summary ===");
  LOG_INFO("  Frames recorded: {}", frameCount);
  LOG_INFO("  Data written:    {:.2f} MB", megabytes);
  LOG_INFO("  Duration:        {:.2f} s", seconds);
  LOG_INFO("  Rate:            {:.1f} fps / {:.2f} MB/s", fps, megabytes_per_second);
  LOG_INFO("  Format:          {}", config.format);
  LOG_INFO("  Last file:       {}", lastFilePath);
  LOG_INFO("=================================");
}

FitsRecorder::FitsRecorder(const RecordingConfig& config, const std::string& cameraName,
                           HeaderKeywords cameraKeywords, std::string recordingRoot)
    : impl_(std::make_unique<Impl>(config, cameraName, std::move(cameraKeywords), std::move(recordingRoot))) {}

// Closing here finishes the files of a session the owner left open.
FitsRecorder::~FitsRecorder() { impl_->close(); }

bool FitsRecorder::open() { return impl_->open(); }
bool FitsRecorder::recordFrame(const DataFrame& frame) { return impl_->recordFrame(frame); }
void FitsRecorder::close() { impl_->close(); }
bool FitsRecorder::isOpen() const { return impl_->sessionOpen; }
int FitsRecorder::framesWritten() const { return impl_->frameCount; }
std::uint64_t FitsRecorder::bytesWritten() const { return impl_->byteCount; }
int FitsRecorder::writeErrors() const { return impl_->writeErrors; }
bool FitsRecorder::failed() const { return impl_->failed(); }
std::string FitsRecorder::lastError() const { return impl_->lastError; }
std::string FitsRecorder::getLastFilePath() const { return impl_->lastFilePath; }
std::vector<std::string> FitsRecorder::getWrittenFiles() const { return impl_->writtenFiles; }

}  // namespace vistar::server
