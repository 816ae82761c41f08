#include "recording/image_data_writer.hpp"

#include <algorithm>

namespace vistar::server {

namespace {

// Each write costs the system a fixed share besides the copy (a file's times, its
// journal): in the recording benchmark 4 MiB blocks beat 1 MiB ones by a few percent and
// 256 KiB ones by a fifth, while a whole 8 MiB frame at once was twice as slow (the
// converted copy no longer stays in the processor's caches).
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

}  // namespace

int ImageDataWriter::write(fitsfile* file, const FitsPixelType& type, const std::uint8_t* pixels,
                           std::size_t elements, long long offset, int& status) {
  if (status != 0) return status;
  if (type.encoding == FitsEncoding::Bytes) {
    // 8-bit pixels are stored as they are: written straight from the frame (cfitsio
    // only reads the buffer, though it takes a mutable pointer).
    fits_write_tblbytes(file, 1, offset + 1, static_cast<long long>(elements), const_cast<std::uint8_t*>(pixels),
                        &status);
    return status;
  }
  // As large as the frame up to a block, kept for the frames that follow.
  const std::size_t wanted = std::min(kBlockBytes, elements * type.bytesPerElement);
  if (block_.size() < wanted) block_.resize(wanted);
  const std::size_t per_block = std::max<std::size_t>(1, block_.size() / type.bytesPerElement);
  for (std::size_t done = 0; done < elements && status == 0;) {
    const std::size_t count = std::min(per_block, elements - done);
    const std::size_t bytes = count * type.bytesPerElement;
    const std::size_t start = done * type.bytesPerElement;
    toFitsByteOrder(pixels + start, block_.data(), count, type.encoding);
    // An image's data unit is addressed as one row of bytes: byte `offset + start`
    // is character offset + start + 1 of row 1.
    fits_write_tblbytes(file, 1, offset + static_cast<long long>(start) + 1, static_cast<long long>(bytes),
                        block_.data(), &status);
    done += count;
  }
  return status;
}

}  // namespace vistar::server
