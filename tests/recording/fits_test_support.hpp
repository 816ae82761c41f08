#pragma once
// Helpers of the FITS recorder tests: scratch folders, frames with known pixels,
// reading files back with cfitsio, running fitsverify, and looking for log lines.

#include <fitsio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_logger.hpp"
#include "nubra/fnd/data_type.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::test {

namespace fs = std::filesystem;
using nubra::fnd::DataType;
using vistar::server::DataFrame;
using vistar::server::RecordingConfig;

// A fresh folder under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// Bytes per pixel of a frame of `type` as a camera would deliver it (8 for UInt64).
std::size_t bufferBytesPerPixel(DataType type);

// A frame whose pixels follow from `seed`: every bit pattern for integer types, finite
// values of both signs for floating-point types.
DataFrame makeFrame(DataType type, int width, int height, std::int64_t id, std::uint32_t seed);

// How the test reads back pixels of `type`: the image type a file must have and the
// cfitsio element type and width of the values in the frame's buffer.
struct StoredType {
  int imageType;
  int elementType;
  std::size_t elementBytes;
};
StoredType storedType(DataType type);

// A recording configuration writing `format` into `dir`.
RecordingConfig recordingConfig(const std::string& format, const fs::path& dir,
                                const std::string& pattern = "${file_id}_${camera_name}_${timestamp}_${frame_id}.fits");

// A test name for a recording format ("fits:mef" -> "fits_mef", "" -> "empty").
std::string formatTestName(const std::string& format);

// Names of the entries of `dir` (not recursive), sorted.
std::vector<std::string> entryNames(const fs::path& dir);
// True for a name a listing of recorded files would take for a FITS file.
bool looksLikeFits(const std::string& name);

// fitsverify's full report of `path`.
std::string fitsverifyReport(const std::string& path);
// True when fitsverify finds no error and no warning.
bool fitsverifyClean(const std::string& path);

// A FITS file opened read-only; every read fails the test on a cfitsio error.
class FitsReader {
 public:
  explicit FitsReader(const std::string& path);
  ~FitsReader();
  FitsReader(const FitsReader&) = delete;
  FitsReader& operator=(const FitsReader&) = delete;

  int hduCount();
  void moveTo(int hdu);  // 1-based
  int hduType();
  bool hasKey(const std::string& name);
  std::string keyString(const std::string& name);
  long long keyLong(const std::string& name);
  double keyDouble(const std::string& name);
  // Keyword names of the current header, in order.
  std::vector<std::string> keyNames();
  std::vector<long long> imageSize();
  int imageType();       // BITPIX as stored (8, 16, 32, 64, -32, -64)
  int equivalentType();  // the type BZERO makes of it (USHORT_IMG for 16 with BZERO 32768, ...)
  // `count` elements from first pixel `first` (1-based), read as `elementType`.
  std::vector<std::uint8_t> readPixels(int elementType, std::size_t elementBytes, long long first, long long count);
  long long rowCount();
  std::vector<long long> columnLongs(int column);
  std::vector<double> columnDoubles(int column);
  std::vector<std::string> columnStrings(int column, int width);
  fitsfile* handle() { return file_; }

 private:
  fitsfile* file_ = nullptr;
};

// Contents of a file.
std::vector<std::uint8_t> fileBytes(const std::string& path);

// True when some line of `log` at `level` ("INFO", ...) carries exactly `message`
// after the logger's prefix.
bool hasLogLine(CaptureLogger& log, const std::string& level, const std::string& message);
// The messages (prefix removed) of the lines at `level`, in order.
std::vector<std::string> logMessages(CaptureLogger& log, const std::string& level);

// Milliseconds since the epoch of a "YYYY-MM-DDTHH:MM:SS.mmm" UTC text; -1 when the
// text has another form.
long long utcMillis(const std::string& text);
long long nowMillis();

}  // namespace vistar::test
