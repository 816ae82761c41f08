#pragma once
// GenICam pixel-format names and the system's DataType.

#include <string>

#include "nubra/fnd/data_type.hpp"
#include "vistar/genicam/export.hpp"

namespace vistar::genicam {

// Mono8 -> Byte; Mono10, Mono12, Mono12Packed, Mono16 -> UInt16; Mono32 -> UInt32.
// Any other name (compared case-sensitively) gives Byte and logs a WARNING.
VISTAR_GENICAM_EXPORT nubra::fnd::DataType pixelFormatToDataType(const std::string& pixelFormat);

// Bytes of one pixel once unpacked (Mono12Packed counts 2); 1 with a WARNING for an
// unknown name.
VISTAR_GENICAM_EXPORT int bytesPerPixel(const std::string& pixelFormat);

// Int16/UInt16 -> "Mono16"; Int32/UInt32/Float -> "Mono32"; anything else "Mono8".
VISTAR_GENICAM_EXPORT std::string dataTypeToPixelFormat(nubra::fnd::DataType type);

}  // namespace vistar::genicam
