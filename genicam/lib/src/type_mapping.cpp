/*
 * Maps pixel format names to the element data type and the per-pixel byte size through one fixed
 * table, and maps a data type back to a Mono format name. Name lookups are exact and
 * case-sensitive and search the table in order. An unknown name yields Byte and 1 byte with a
 * warning, while isKnownPixelFormat lets a caller check first without one. The reverse mapping
 * does not undo the forward one: Mono10 gives UInt16, which maps back to "Mono16".
 */
#include <optional>

#include "nubra/fnd/log.hpp"
#include "vistar/genicam/pixel_format.hpp"

namespace vistar::genicam {

namespace {

using nubra::fnd::DataType;
namespace dt = nubra::fnd::datatype;

struct PixelFormatInfo {
  const char* name;
  DataType type;
  // Size of one pixel with all its samples, so RGB8 holds 3 and Mono12Packed 2 even though the
  // packed form takes less.
  int bytes;  // once unpacked
};

// Bayer formats are raw sensor samples, one per pixel; RGB8 and BGR8 carry three
// byte samples per pixel.
constexpr PixelFormatInfo kPixelFormats[] = {
    {"Mono8", dt::Byte, 1},          {"Mono10", dt::UInt16, 2},      {"Mono12", dt::UInt16, 2},
    {"Mono12Packed", dt::UInt16, 2}, {"Mono14", dt::UInt16, 2},      {"Mono16", dt::UInt16, 2},
    {"Mono32", dt::UInt32, 4},       {"BayerGR8", dt::Byte, 1},      {"BayerRG8", dt::Byte, 1},
    {"BayerGB8", dt::Byte, 1},       {"BayerBG8", dt::Byte, 1},      {"BayerGR10", dt::UInt16, 2},
    {"BayerRG10", dt::UInt16, 2},    {"BayerGB10", dt::UInt16, 2},   {"BayerBG10", dt::UInt16, 2},
    {"BayerGR12", dt::UInt16, 2},    {"BayerRG12", dt::UInt16, 2},   {"BayerGB12", dt::UInt16, 2},
    {"BayerBG12", dt::UInt16, 2},    {"BayerGR16", dt::UInt16, 2},   {"BayerRG16", dt::UInt16, 2},
    {"BayerGB16", dt::UInt16, 2},    {"BayerBG16", dt::UInt16, 2},   {"RGB8", dt::Byte, 3},
    {"BGR8", dt::Byte, 3},
};

// Returns a copy of the matching entry; the first match wins if a name were listed twice.
std::optional<PixelFormatInfo> findPixelFormat(const std::string& name) {
  for (const PixelFormatInfo& info : kPixelFormats) {
    if (name == info.name) return info;
  }
  return std::nullopt;
}

}  // namespace

bool isKnownPixelFormat(const std::string& pixelFormat) { return findPixelFormat(pixelFormat).has_value(); }

DataType pixelFormatToDataType(const std::string& pixelFormat) {
  if (auto info = findPixelFormat(pixelFormat)) return info->type;
  LOG_WARNING("Unknown PixelFormat '{}', defaulting to BYTE", pixelFormat);
  return dt::Byte;
}

int bytesPerPixel(const std::string& pixelFormat) {
  if (auto info = findPixelFormat(pixelFormat)) return info->bytes;
  LOG_WARNING("Unknown PixelFormat '{}', assuming 1 byte/pixel", pixelFormat);
  return 1;
}

// Signed and unsigned 16-bit types both give Mono16, and Float shares Mono32 with the 32-bit
// integers because only the size matches; any other type falls back to Mono8.
std::string dataTypeToPixelFormat(DataType type) {
  switch (type) {
    case dt::Int16:
    case dt::UInt16:
      return "Mono16";
    case dt::Int32:
    case dt::UInt32:
    case dt::Float:
      return "Mono32";
    default:
      return "Mono8";
  }
}

}  // namespace vistar::genicam
