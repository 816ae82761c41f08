#pragma once
// GenICam pixel-format names and the system's DataType.

#include <string>

#include "nubra/fnd/data_type.hpp"
#include "vistar/genicam/export.hpp"

namespace vistar::genicam {

// Whether the table below knows the name (compared case-sensitively); logs nothing.
VISTAR_GENICAM_EXPORT bool isKnownPixelFormat(const std::string& pixelFormat);

// Mono8 -> Byte; Mono10, Mono12, Mono12Packed, Mono14, Mono16 -> UInt16; Mono32 ->
// UInt32; Bayer formats by their sample width (8 bits: Byte, 10 to 16: UInt16); RGB8
// and BGR8 -> Byte (three samples per pixel). Any other name (compared
// case-sensitively) gives Byte and logs a WARNING.
VISTAR_GENICAM_EXPORT nubra::fnd::DataType pixelFormatToDataType(const std::string& pixelFormat);

// Bytes of one pixel once unpacked (Mono12Packed counts 2, RGB8 3); 1 with a WARNING
// for an unknown name.
VISTAR_GENICAM_EXPORT int bytesPerPixel(const std::string& pixelFormat);

// Int16/UInt16 -> "Mono16"; Int32/UInt32/Float -> "Mono32"; anything else "Mono8".
VISTAR_GENICAM_EXPORT std::string dataTypeToPixelFormat(nubra::fnd::DataType type);

}  // namespace vistar::genicam
