#pragma once
// Writes a frame's pixels into the data unit of the current image HDU. Wider than 8 bits,
// they are converted to FITS byte order block by block in a buffer that is kept for the whole
// session, and handed to cfitsio as raw bytes: the file is the one fits_write_img would
// write, without cfitsio's element-by-element conversion and the many small writes
// that come with it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fitsio.h>

#include "recording/fits_pixel_type.hpp"

namespace vistar::server {

class ImageDataWriter {
 public:
  // Writes `elements` pixels of `pixels` at byte `offset` of the data unit. cfitsio
  // status passing: does nothing when `status` is already non-zero.
  int write(fitsfile* file, const FitsPixelType& type, const std::uint8_t* pixels, std::size_t elements,
            long long offset, int& status);

 private:
  std::vector<std::uint8_t> block_;
};

}  // namespace vistar::server
