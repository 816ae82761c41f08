/*
 * Completes an interrupted FITS file in place, choosing by shape: a primary image with exactly
 * three axes is handled as a cube, anything else as one HDU per frame. An HDU-per-frame file is
 * truncated at the end of the last HDU the structure reader found complete. For a cube, the count
 * of whole planes is bounded by the file size, NAXIS3 and, when a spool is given, its row count.
 * The file is truncated to that many planes and then reopened through cfitsio to rewrite NAXIS3
 * and the keywords, and to add the optional timestamp table. The result is Recovered with a frame
 * count, Empty, or Failed with a reason.
 */
#include "recording/interrupted_file_repair.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths/confined_folder.hpp"
#include "recording/fits_file.hpp"
#include "recording/frame_image.hpp"
#include "recording/timestamp_table_writer.hpp"

namespace vistar::server {
namespace {

FileRepair failed(std::string reason) { return {FileRepair::Outcome::Failed, 0, std::move(reason)}; }
FileRepair empty() { return {FileRepair::Outcome::Empty, 0, {}}; }
FileRepair recovered(long long frames) { return {FileRepair::Outcome::Recovered, frames, {}}; }

std::string cfitsioText(int status) {
  // The buffer is zero-filled and FLEN_STATUS long, so the copied message is always terminated.
  char text[FLEN_STATUS] = {0};
  fits_get_errstatus(status, text);
  return text;
}

FileRepair cutAt(int fd, std::int64_t length, long long frames) {
  // A failed truncation returns the errno text and recovers nothing; ftruncate also zero-fills
  // when the requested length exceeds the file.
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return failed(std::strerror(errno));
  return recovered(frames);
}

FileRepair repairHduPerFrame(int fd, const FitsStructure& structure) {
  if (structure.complete.empty()) return empty();
  // The number of complete HDUs is the frame count: three whole HDUs followed by a torn one keep
  // three frames.
  return cutAt(fd, structure.complete.back().end(), static_cast<long long>(structure.complete.size()));
}

// Planes whose bytes are all in the file, at most NAXIS3 (what follows them may be a
// table being written when the server stopped).
long long planesInFile(const FitsStructure& structure, std::int64_t file_size, std::int64_t plane_bytes) {
  // Example: data starting at 2880, 16-bit 100x100 planes of 20000 bytes and a file of 62880 bytes
  // leave 60000 bytes, which is 3 planes, or fewer if NAXIS3 says so.
  const std::int64_t available = file_size - structure.primary_data_start;
  if (available <= 0) return 0;
  return std::min<long long>(structure.primary->axes[2], available / plane_bytes);
}

// NAXIS3 and the cube's keywords for `planes`, then the table when its session wanted it.
int completeCube(fitsfile* file, const FitsStructure& structure, long long planes, const TimestampSpool* rows) {
  int status = 0;
  // NAXIS3 is rewritten and the HDU structure re-read before anything else, so that cfitsio sizes
  // the data unit by the planes kept before more keywords or the table are written.
  fits_update_key_lng(file, "NAXIS3", planes, "&", &status);
  fits_set_hdustruc(file, &status);
  // A span comes only from a spool; without one, the cube gets at most the NFRAMES keyword.
  const std::optional<CubeSpan> span = rows ? spanOfRows(*rows, planes) : std::nullopt;
  if (structure.primary->has_nframes) {
    // Its keywords were written when the server stopped: the count is brought in line.
    fits_update_key_lng(file, "NFRAMES", planes, "&", &status);
  } else if (span) {
    writeCubeHeaders(file, rows->header().camera, *span, rows->header().keywords, status);
  } else {
    fits_write_key_lng(file, "NFRAMES", planes, "Number of frames in cube", &status);
  }
  if (rows && rows->header().table) writeTimestampTable(file, *rows, planes, status);
  return status;
}

FileRepair repairCube(int fd, const FitsStructure& structure, TimestampSpool* rows) {
  const PrimaryHeader& primary = *structure.primary;
  // plane_bytes starts as bytes per pixel (|BITPIX|/8) and is multiplied by both image axes with
  // overflow checks; a non-positive axis, an overflow or a zero-sized pixel refuses the repair.
  std::int64_t plane_bytes = std::abs(primary.bitpix) / 8;
  if (primary.axes[0] <= 0 || primary.axes[1] <= 0 || primary.axes[2] < 0 ||
      __builtin_mul_overflow(plane_bytes, primary.axes[0], &plane_bytes) ||
      __builtin_mul_overflow(plane_bytes, primary.axes[1], &plane_bytes) || plane_bytes <= 0) {
    return failed("its header declares no image planes");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(std::strerror(errno));
  long long planes = planesInFile(structure, info.st_size, plane_bytes);
  // With rows, a plane counts only if its row was kept too, so the smaller count wins.
  if (rows) planes = std::min(planes, rows->rows());
  if (planes == 0) return empty();
  // The truncation comes before cfitsio reopens the file, so the rewritten header describes
  // exactly the bytes kept; a failed cut is returned as it is.
  const FileRepair cut = cutAt(fd, structure.primary_data_start + wholeBlocks(planes * plane_bytes), planes);
  if (cut.outcome != FileRepair::Outcome::Recovered) return cut;

  FitsFile file;
  int status = file.openForWriting(ConfinedFolder::descriptorName(fd));
  if (status == 0) status = completeCube(file.get(), structure, planes, rows);
  // The file is closed whatever the status, and the status after that decides between Failed and
  // Recovered.
  file.close(status);
  if (status != 0) return failed("cannot complete the cube: " + cfitsioText(status));
  return recovered(planes);
}

}  // namespace

FileRepair repairInterruptedFile(int fd, const FitsStructure& structure, TimestampSpool* rows) {
  // A two-axis primary, or none at all, goes the HDU-per-frame way.
  if (structure.primary && structure.primary->axes.size() == 3) return repairCube(fd, structure, rows);
  return repairHduPerFrame(fd, structure);
}

}  // namespace vistar::server
