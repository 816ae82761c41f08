// Fuzzes the file endpoints' FITS reading with arbitrary files: the HDU list, the
// header cards, the TIMESTAMPS table and plane previews of every kind, and the
// listing's classification. No crash, no read out of range, no allocation sized by a
// header rather than by the file (libFuzzer's memory limits catch those), and one
// number of HDUs for every reader.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "fuzz/silent_logger.hpp"
#include "recording/files/fits_contents.hpp"
#include "recording/files/fits_input.hpp"
#include "recording/files/plane_preview.hpp"
#include "recording/files/timestamp_table.hpp"

using namespace vistar::server;

namespace {

// The input as a file of its own, reached through its descriptor as the endpoints do.
FileDescriptor inputFile(const std::uint8_t* data, std::size_t size) {
  FileDescriptor file(::memfd_create("fits", MFD_CLOEXEC));
  std::size_t done = 0;
  while (file.valid() && done < size) {
    const ssize_t wrote = ::write(file.get(), data + done, size - done);
    if (wrote <= 0) std::abort();
    done += static_cast<std::size_t>(wrote);
  }
  return file;
}

FileDescriptor copyOf(const FileDescriptor& file) { return FileDescriptor(::dup(file.get())); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nubra::fnd::InstallLogger(std::make_unique<vistar::fuzz::SilentLogger>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FileDescriptor file = inputFile(data, size);
  if (!file.valid()) return 0;
  classifyFits(copyOf(file));

  FitsInput fits;
  if (!fits.open(copyOf(file))) return 0;
  const int count = fits.hduCount();
  if (count < 1 || static_cast<std::size_t>(count) > size / 2880) std::abort();
  if (hduSummaries(fits).size() != static_cast<std::size_t>(count)) std::abort();
  if (headerCards(fits, 0).size() > static_cast<std::size_t>(count)) std::abort();
  if (headerCards(fits, std::numeric_limits<std::int64_t>::max()).size() > 0) std::abort();

  if (const auto table = findTimestampTable(fits)) tableRowsJson(fits, *table, std::size_t{16} << 20);

  PreviewStretch percentile;
  percentile.mode = StretchMode::Percentile;
  for (std::int64_t hdu = 1; hdu <= std::min(count, 3); ++hdu) {
    for (const std::int64_t frame : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
      const PlanePreview preview = previewPlane(fits, hdu, frame, frame == 0 ? PreviewStretch{} : percentile);
      if (preview.error.empty() && (preview.plane < 0 || preview.plane >= preview.depth)) std::abort();
    }
  }
  return 0;
}
