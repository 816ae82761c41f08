/*
 * Maps a frame's DataType to the FITS image type, the cfitsio element type, the element width and
 * the byte encoding used when writing.
 */
#include "recording/fits_pixel_type.hpp"

#include <fitsio.h>

namespace vistar::server {

FitsPixelType fitsPixelType(nubra::fnd::DataType type) {
  namespace dt = nubra::fnd::datatype;
  switch (type) {
    case dt::Int16:
      return {SHORT_IMG, TSHORT, 2, FitsEncoding::Swap16};
    case dt::UInt16:
      // cfitsio's unsigned image types are stored as signed values shifted by BZERO, hence the
      // Offset encodings.
      return {USHORT_IMG, TUSHORT, 2, FitsEncoding::Swap16Offset};
    case dt::Int32:
      return {LONG_IMG, TINT, 4, FitsEncoding::Swap32};
    case dt::UInt32:
      return {ULONG_IMG, TUINT, 4, FitsEncoding::Swap32Offset};
    case dt::Int64:
      return {LONGLONG_IMG, TLONGLONG, 8, FitsEncoding::Swap64};
    case dt::Float:
      return {FLOAT_IMG, TFLOAT, 4, FitsEncoding::Swap32};
    case dt::Double:
      return {DOUBLE_IMG, TDOUBLE, 8, FitsEncoding::Swap64};
    default:
      // Every type not listed, whatever its width, is written as single bytes.
      return {BYTE_IMG, TBYTE, 1, FitsEncoding::Bytes};
  }
}

}  // namespace vistar::server
