/*
 * Gives the FITS recorder tests unique scratch folders, synthetic frames whose pixel bytes follow
 * from a seed, and a mapping from a frame's DataType to the FITS image type and cfitsio element
 * type used to read it back. FitsReader wraps a read-only cfitsio handle and turns every nonzero
 * status into a gtest failure instead of throwing, so a test keeps going and reports all
 * mismatches. After a failed open, each read returns its default value. fitsverify runs as an
 * external process and its text is searched for the zero-problem summary line. Captured log lines
 * are split into level and message, and timestamp text becomes epoch milliseconds comparable with
 * the system clock.
 */
#include "fits_test_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "process.hpp"

namespace vistar::test {

namespace dt = nubra::fnd::datatype;

ScratchDir::ScratchDir() {
  // The process id plus a per-process counter gives each ScratchDir in a test binary its own name,
  // even when several exist at once.
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          ("vistar_fits_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  // Clears anything left under the same name by an earlier process that had the same pid, so each
  // test starts with an empty folder.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports failure through `ignored` instead of throwing, so a destructor
  // never throws during stack unwinding.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Matches the element widths used by storedType, except that UInt64 counts 8 bytes here while
// storedType reads it back 1 byte at a time.
std::size_t bufferBytesPerPixel(DataType type) {
  switch (type) {
    case dt::Int16:
    case dt::UInt16:
      return 2;
    case dt::Int32:
    case dt::UInt32:
    case dt::Float:
      return 4;
    case dt::Int64:
    case dt::UInt64:
    case dt::Double:
      return 8;
    // Byte, Char, Bool, ComplexFloat, Unspecified and values outside the enum all land here and
    // are treated as one byte per pixel.
    default:
      return 1;
  }
}

// The three fields are the BITPIX a recorded image must show, the cfitsio type for
// fits_read_img/fits_write_img, and that type's width in bytes.
StoredType storedType(DataType type) {
  switch (type) {
    case dt::Int16:
      // For unsigned 16 and 32 bit types, cfitsio reports the unsigned image code and stores
      // signed values with a BZERO offset, so reading with TUSHORT/TUINT gives back the original
      // bit patterns.
      return {SHORT_IMG, TSHORT, 2};
    case dt::UInt16:
      return {USHORT_IMG, TUSHORT, 2};
    case dt::Int32:
      return {LONG_IMG, TINT, 4};
    case dt::UInt32:
      return {ULONG_IMG, TUINT, 4};
    case dt::Int64:
      return {LONGLONG_IMG, TLONGLONG, 8};
    case dt::Float:
      return {FLOAT_IMG, TFLOAT, 4};
    case dt::Double:
      return {DOUBLE_IMG, TDOUBLE, 8};
    // UInt64 and every type without a numeric FITS image fall back to raw bytes.
    default:
      return {BYTE_IMG, TBYTE, 1};
  }
}

namespace {

// Fills whole elements only; a trailing partial element would keep its zero bytes, though
// makeFrame always sizes the buffer as a multiple of sizeof(T).
template <typename T>
void fillFinite(std::vector<std::uint8_t>& data, std::mt19937& random) {
  // Bounded real values are always finite, so no NaN or infinity can make a byte-for-byte
  // comparison of pixels ambiguous.
  std::uniform_real_distribution<T> value(T(-1e6), T(1e6));
  for (std::size_t at = 0; at + sizeof(T) <= data.size(); at += sizeof(T)) {
    const T v = value(random);
    std::memcpy(data.data() + at, &v, sizeof v);
  }
}

}  // namespace

// The same type, size, id and seed always give identical bytes, so a test can rebuild the expected
// frame or write a reference file from it.
DataFrame makeFrame(DataType type, int width, int height, std::int64_t id, std::uint32_t seed) {
  DataFrame frame;
  frame.width = width;
  frame.height = height;
  frame.frame_id = id;
  frame.camera_timestamp = 1'700'000'000'000'000'000LL + id * 1'000'003LL;
  frame.expo_time = 1234.5 + static_cast<double>(id) / 8.0;
  frame.data_type = type;
  // Multiplied in size_t so a large width times height does not overflow int.
  frame.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bufferBytesPerPixel(type));
  std::mt19937 random(seed);
  // Floating-point buffers get real values, because random bytes could form NaN patterns.
  if (type == dt::Float) {
    fillFinite<float>(frame.data, random);
  } else if (type == dt::Double) {
    fillFinite<double>(frame.data, random);
  } else {
    // Integer buffers take the low byte of each mt19937 output, so every bit pattern, sign bit
    // included, can occur.
    for (auto& byte : frame.data) byte = static_cast<std::uint8_t>(random());
  }
  return frame;
}

RecordingConfig recordingConfig(const std::string& format, const fs::path& dir, const std::string& pattern) {
  RecordingConfig config;
  config.format = format;
  config.directory = dir.string();
  config.filename_pattern = pattern;
  return config;
}

std::string formatTestName(const std::string& format) {
  // Guards the empty format: an empty name cannot serve as a gtest parameter name.
  if (format.empty()) return "empty";
  std::string name = format;
  for (char& c : name) {
    // The cast to unsigned char keeps isalnum defined for bytes above 127; for example "fits:cube"
    // becomes "fits_cube".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::vector<std::string> entryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no defined order, so sorting makes listings comparable with fixed
  // expectations.
  std::sort(names.begin(), names.end());
  return names;
}

bool looksLikeFits(const std::string& name) {
  const std::string extension = fs::path(name).extension().string();
  // Decides by extension alone, without looking at contents.
  return extension == ".fits" || extension == ".fit" || extension == ".fts";
}

std::string fitsverifyReport(const std::string& path) {
  const ProcessResult result = runProcess({FITSVERIFY, path});
  // Both streams are joined because fitsverify may split its findings between stdout and stderr.
  return result.out + result.err;
}

bool fitsverifyClean(const std::string& path) {
  const std::string report = fitsverifyReport(path);
  // Only this exact summary counts as clean; a report with warnings, or a run that produced no
  // summary, fails.
  const bool clean = report.find("**** Verification found 0 warning(s) and 0 error(s). ****") != std::string::npos;
  // Records the whole report as a non-fatal failure, so the caller may still check the file
  // further.
  if (!clean) ADD_FAILURE() << "fitsverify " << path << ":\n" << report;
  return clean;
}

// Runs a cfitsio call of a FitsReader method; a file that did not open reads nothing.
#define FITS_CHECK(call)                                                        \
  do {                                                                          \
    if (file_ == nullptr) break;                                                \
    int status_ = 0;                                                            \
    int* status = &status_;                                                     \
    call;                                                                       \
    if (status_ != 0) ADD_FAILURE() << #call << ": cfitsio status " << status_; \
  } while (false)

FitsReader::FitsReader(const std::string& path) {
  int status = 0;
  // fits_open_diskfile opens the path literally, without cfitsio's extended filename syntax, so
  // characters such as brackets in a scratch path are not parsed.
  fits_open_diskfile(&file_, path.c_str(), READONLY, &status);
  if (status != 0) {
    // A null handle is what every later FITS_CHECK tests, so the reads that follow turn into
    // no-ops with default results.
    file_ = nullptr;
    ADD_FAILURE() << "cannot open " << path << ": cfitsio status " << status;
  }
}

// Only an opened file is closed; a close error is not reported.
FitsReader::~FitsReader() {
  int status = 0;
  if (file_ != nullptr) fits_close_file(file_, &status);
}

// Returns 0 when the file did not open.
int FitsReader::hduCount() {
  int count = 0;
  FITS_CHECK(fits_get_num_hdus(file_, &count, status));
  return count;
}

void FitsReader::moveTo(int hdu) { FITS_CHECK(fits_movabs_hdu(file_, hdu, nullptr, status)); }

int FitsReader::hduType() {
  // -1 stays as the result when the file did not open, which matches no cfitsio HDU type.
  int type = -1;
  FITS_CHECK(fits_get_hdu_type(file_, &type, status));
  return type;
}

// A missing keyword is a valid answer here, so its status is kept silent instead of being reported
// as a test failure.
bool FitsReader::hasKey(const std::string& name) {
  if (file_ == nullptr) return false;
  char card[FLEN_CARD];
  int status = 0;
  fits_read_card(file_, name.c_str(), card, &status);
  return status == 0;
}

std::string FitsReader::keyString(const std::string& name) {
  // Zero-initialized so a failed or skipped read returns an empty string.
  char value[FLEN_VALUE] = {};
  FITS_CHECK(fits_read_key_str(file_, name.c_str(), value, nullptr, status));
  return value;
}

long long FitsReader::keyLong(const std::string& name) {
  long long value = 0;
  FITS_CHECK(fits_read_key_lnglng(file_, name.c_str(), &value, nullptr, status));
  return value;
}

double FitsReader::keyDouble(const std::string& name) {
  double value = 0;
  FITS_CHECK(fits_read_key_dbl(file_, name.c_str(), &value, nullptr, status));
  return value;
}

std::vector<std::string> FitsReader::keyNames() {
  int count = 0;
  // Counts the keywords already in the current header; the read loop below takes them by their
  // 1-based position.
  FITS_CHECK(fits_get_hdrspace(file_, &count, nullptr, status));
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    // Fresh zeroed buffers per keyword, so a failed read pushes an empty name rather than the
    // previous one.
    char name[FLEN_KEYWORD] = {};
    char value[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    FITS_CHECK(fits_read_keyn(file_, i, name, value, comment, status));
    names.push_back(name);
  }
  return names;
}

std::vector<long long> FitsReader::imageSize() {
  int axes = 0;
  FITS_CHECK(fits_get_img_dim(file_, &axes, status));
  // std::max guards against a negative dimension count; with 0 axes the vector is empty and the
  // size query is skipped.
  std::vector<long long> sizes(static_cast<std::size_t>(std::max(axes, 0)));
  if (axes > 0) FITS_CHECK(fits_get_img_sizell(file_, axes, sizes.data(), status));
  return sizes;
}

int FitsReader::imageType() {
  int type = 0;
  FITS_CHECK(fits_get_img_type(file_, &type, status));
  return type;
}

int FitsReader::equivalentType() {
  int type = 0;
  FITS_CHECK(fits_get_img_equivtype(file_, &type, status));
  return type;
}

std::vector<std::uint8_t> FitsReader::readPixels(int elementType, std::size_t elementBytes, long long first,
                                                 long long count) {
  // Sized by the caller's element width, because cfitsio writes `count` values of `elementType`
  // into this buffer.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(count) * elementBytes);
  // cfitsio converts the stored big-endian values, with BSCALE/BZERO applied, into native
  // `elementType` values.
  FITS_CHECK(fits_read_img(file_, elementType, first, count, nullptr, pixels.data(), nullptr, status));
  return pixels;
}

long long FitsReader::rowCount() {
  long long rows = 0;
  FITS_CHECK(fits_get_num_rowsll(file_, &rows, status));
  return rows;
}

std::vector<long long> FitsReader::columnLongs(int column) {
  // Sizing comes from the current HDU's row count, so moveTo must select the table HDU first.
  std::vector<long long> values(static_cast<std::size_t>(rowCount()));
  if (!values.empty())
    FITS_CHECK(fits_read_col(file_, TLONGLONG, column, 1, 1, static_cast<long long>(values.size()), nullptr,
                             values.data(), nullptr, status));
  return values;
}

std::vector<double> FitsReader::columnDoubles(int column) {
  std::vector<double> values(static_cast<std::size_t>(rowCount()));
  if (!values.empty())
    FITS_CHECK(fits_read_col(file_, TDOUBLE, column, 1, 1, static_cast<long long>(values.size()), nullptr,
                             values.data(), nullptr, status));
  return values;
}

std::vector<std::string> FitsReader::columnStrings(int column, int width) {
  const auto rows = static_cast<std::size_t>(rowCount());
  // Each row gets width plus one zeroed bytes so a full-width string still ends in a terminator.
  std::vector<std::vector<char>> storage(rows, std::vector<char>(static_cast<std::size_t>(width) + 1));
  std::vector<char*> pointers;
  // TSTRING reads expect an array of char pointers, one per row.
  for (auto& s : storage) pointers.push_back(s.data());
  if (rows > 0)
    FITS_CHECK(fits_read_col(file_, TSTRING, column, 1, 1, static_cast<long long>(rows), nullptr, pointers.data(),
                             nullptr, status));
  std::vector<std::string> values;
  for (auto& s : storage) values.emplace_back(s.data());
  return values;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty vector, which a size comparison then catches.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// "LEVEL <time>:<file>:<line>:<function>:<thread>: message" -> level and message.
bool splitLogLine(const std::string& line, std::string& level, std::string& message) {
  // The level is the text before the first space; the message starts after the first ": " that
  // follows it.
  const std::size_t space = line.find(' ');
  // Searching from the space skips the time, whose fields are joined by ':' without a following
  // space; for "INFO t:f.cpp:3:run:1: started" the level is "INFO" and the message "started".
  const std::size_t prefix_end = line.find(": ", space);
  if (space == std::string::npos || prefix_end == std::string::npos) return false;
  level = line.substr(0, space);
  message = line.substr(prefix_end + 2);
  return true;
}

}  // namespace

// The match is exact and whole; a message that only contains `message` does not count.
bool hasLogLine(CaptureLogger& log, const std::string& level, const std::string& message) {
  const std::vector<std::string> messages = logMessages(log, level);
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

std::vector<std::string> logMessages(CaptureLogger& log, const std::string& level) {
  std::vector<std::string> messages;
  for (const std::string& line : log.lines()) {
    std::string line_level, message;
    if (splitLogLine(line, line_level, message) && line_level == level) messages.push_back(message);
  }
  return messages;
}

long long utcMillis(const std::string& text) {
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3}))");
  std::smatch m;
  // regex_match requires the whole text to fit, so a trailing zone letter or a missing millisecond
  // part returns -1.
  if (!std::regex_match(text, m, form)) return -1;
  std::tm utc{};
  utc.tm_year = std::stoi(m[1]) - 1900;
  utc.tm_mon = std::stoi(m[2]) - 1;
  utc.tm_mday = std::stoi(m[3]);
  utc.tm_hour = std::stoi(m[4]);
  utc.tm_min = std::stoi(m[5]);
  utc.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC, unlike mktime's local time; the three fraction digits are
  // added as milliseconds, so ".250" adds 250.
  return static_cast<long long>(timegm(&utc)) * 1000 + std::stoi(m[7]);
}

long long nowMillis() {
  // Uses the system clock, the same epoch utcMillis counts from, so the two can be subtracted
  // directly.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vistar::test
