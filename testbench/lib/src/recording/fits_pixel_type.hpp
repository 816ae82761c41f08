#pragma once
// How a frame's DataType is stored in a FITS image: the image type (BITPIX), the
// element type a caller of cfitsio would write with, and how a pixel's bytes are turned
// into the file's big-endian form.

#include <cstddef>

#include "nubra/fnd/data_type.hpp"
#include "recording/big_endian.hpp"

namespace vistar::server {

struct FitsPixelType {
  int imageType = 0;    // BITPIX argument of fits_create_img
  int elementType = 0;  // cfitsio datatype code of the elements in the pixel buffer
  std::size_t bytesPerElement = 0;
  FitsEncoding encoding = FitsEncoding::Bytes;
};

// Int16, UInt16, Int32, UInt32, Int64, Float and Double keep their width; every other
// type (Byte, Char, Bool, UInt64, ...) is written as 8-bit unsigned pixels taken from
// the first bytes of the buffer.
FitsPixelType fitsPixelType(nubra::fnd::DataType type);

}  // namespace vistar::server
