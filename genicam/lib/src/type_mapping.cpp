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
  int bytes;  // once unpacked
};

constexpr PixelFormatInfo kPixelFormats[] = {
    {"Mono8", dt::Byte, 1},          {"Mono10", dt::UInt16, 2}, {"Mono12", dt::UInt16, 2},
    {"Mono12Packed", dt::UInt16, 2}, {"Mono16", dt::UInt16, 2}, {"Mono32", dt::UInt32, 4},
};

std::optional<PixelFormatInfo> findPixelFormat(const std::string& name) {
  for (const PixelFormatInfo& info : kPixelFormats) {
    if (name == info.name) return info;
  }
  return std::nullopt;
}

}  // namespace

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
