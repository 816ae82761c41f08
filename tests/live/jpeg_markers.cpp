/*
 * Walks the marker segments of a JPEG file from just after SOI, after first checking SOI and EOI
 * at the ends. Each segment must start with 0xFF and fit in the file. The size from the last frame
 * header seen before the start of scan, or before fewer than four bytes remain, is returned.
 */
#include "jpeg_markers.hpp"

namespace vistar::test {

std::optional<JpegHeader> readJpegHeader(const std::vector<std::uint8_t>& jpeg, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<JpegHeader> {
    if (error) *error = why;
    return std::nullopt;
  };
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return fail("no SOI marker");
  if (jpeg[n - 2] != 0xFF || jpeg[n - 1] != 0xD9) return fail("no EOI marker");
  std::optional<JpegHeader> header;
  std::size_t pos = 2;
  while (pos + 4 <= n) {
    if (jpeg[pos] != 0xFF) return fail("segment without marker at " + std::to_string(pos));
    const std::uint8_t marker = jpeg[pos + 1];
    // The segment length is big-endian and counts its own two bytes but not the marker.
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > n) return fail("segment overruns the file");
    const bool is_sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (is_sof) {
      // Length, precision, height, width and component count take 8 bytes, read from pos + 4
      // onward.
      if (length < 8) return fail("short frame header");
      JpegHeader h;
      h.height = (jpeg[pos + 5] << 8) | jpeg[pos + 6];
      h.width = (jpeg[pos + 7] << 8) | jpeg[pos + 8];
      h.components = jpeg[pos + 9];
      header = h;
    }
    if (marker == 0xDA) break;  // start of scan: entropy-coded data follows
    pos += 2 + length;
  }
  if (!header) return fail("no frame header before the scan");
  return header;
}

}  // namespace vistar::test
