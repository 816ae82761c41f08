#include "live/preview/jpeg_halves.hpp"

#include <cstddef>
#include <iterator>
#include <optional>

namespace vistar::server::preview {
namespace {

constexpr std::int32_t kBlock = 8;           // one 8 x 8 block per unit of a grey image
constexpr std::int64_t kMaxInterval = 65535;  // a restart interval is a 16-bit count of units

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kDefineRestartInterval = 0xDD;

std::int64_t blockColumns(std::int32_t width) { return (std::int64_t{width} + kBlock - 1) / kBlock; }

// Where a JPEG file's headers end and its frame header (SOF) is.
struct JpegLayout {
  std::size_t frame_header = 0;  // offset of the SOF marker
  std::size_t scan_header = 0;   // offset of the SOS marker
  std::size_t entropy_start = 0;  // first byte after the SOS segment
  std::size_t entropy_end = 0;    // offset of the final EOI marker
};

bool isFrameHeader(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<JpegLayout> readLayout(const std::vector<std::uint8_t>& jpeg) {
  const std::size_t size = jpeg.size();
  if (size < 6 || jpeg[0] != kMarker || jpeg[1] != 0xD8) return std::nullopt;
  if (jpeg[size - 2] != kMarker || jpeg[size - 1] != kEndOfImage) return std::nullopt;
  JpegLayout layout;
  bool frame_seen = false;
  std::size_t pos = 2;
  while (pos + 4 <= size) {
    if (jpeg[pos] != kMarker) return std::nullopt;
    const std::uint8_t marker = jpeg[pos + 1];
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > size - 2) return std::nullopt;
    if (marker == kDefineRestartInterval) return std::nullopt;  // restarts of its own: not joinable
    if (isFrameHeader(marker)) {
      if (length < 8) return std::nullopt;
      layout.frame_header = pos;
      frame_seen = true;
    }
    if (marker == kStartOfScan) {
      if (!frame_seen) return std::nullopt;
      layout.scan_header = pos;
      layout.entropy_start = pos + 2 + length;
      layout.entropy_end = size - 2;
      return layout;
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

void putBigEndian16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::int32_t jpegSeamRow(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height < 2 * kBlock) return 0;
  // The top takes at least half the rows, so that the bottom has no more blocks than it.
  const std::int32_t seam = ((height + 1) / 2 + kBlock - 1) / kBlock * kBlock;
  if (seam >= height || blockColumns(width) * (seam / kBlock) > kMaxInterval) return 0;
  return seam;
}

std::vector<std::uint8_t> joinJpegHalves(const std::vector<std::uint8_t>& top, const std::vector<std::uint8_t>& bottom,
                                         std::int32_t width, std::int32_t seam_row, std::int32_t height) {
  if (seam_row <= 0 || seam_row % kBlock != 0 || seam_row >= height || height > 0xFFFF) return {};
  const std::int64_t interval = blockColumns(width) * (seam_row / kBlock);
  const std::int64_t bottom_units = blockColumns(width) * ((height - seam_row + kBlock - 1) / kBlock);
  if (interval > kMaxInterval || bottom_units > interval) return {};
  const auto a = readLayout(top);
  const auto b = readLayout(bottom);
  if (!a || !b) return {};
  // The same tables and settings: the headers differ in the frame's height alone.
  if (a->entropy_start != b->entropy_start || a->frame_header != b->frame_header) return {};
  const std::size_t height_at = a->frame_header + 5;
  for (std::size_t i = 0; i < a->entropy_start; ++i) {
    if (i != height_at && i != height_at + 1 && top[i] != bottom[i]) return {};
  }

  std::vector<std::uint8_t> joined;
  joined.reserve(top.size() + bottom.size() + 8);
  joined.insert(joined.end(), top.begin(), top.begin() + static_cast<std::ptrdiff_t>(a->scan_header));
  putBigEndian16(joined, height_at, static_cast<std::uint32_t>(height));
  const std::uint8_t restart_interval[] = {kMarker, kDefineRestartInterval, 0, 4,
                                           static_cast<std::uint8_t>(interval >> 8),
                                           static_cast<std::uint8_t>(interval)};
  joined.insert(joined.end(), std::begin(restart_interval), std::end(restart_interval));
  joined.insert(joined.end(), top.begin() + static_cast<std::ptrdiff_t>(a->scan_header),
                top.begin() + static_cast<std::ptrdiff_t>(a->entropy_end));
  joined.push_back(kMarker);
  joined.push_back(kFirstRestart);
  joined.insert(joined.end(), bottom.begin() + static_cast<std::ptrdiff_t>(b->entropy_start), bottom.end());
  return joined;
}

}  // namespace vistar::server::preview
