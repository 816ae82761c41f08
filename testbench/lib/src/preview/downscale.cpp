// Area-averaging box filter for 8-bit grey images.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

// Source range [begin, end) covered by one target row or column: begin = trunc(i * scale),
// end = trunc((i + 1) * scale) lowered to the source extent.
struct Span {
  std::int64_t begin;
  std::int64_t end;
  bool empty() const { return begin >= end; }
};

std::vector<Span> blockSpans(std::int32_t source, std::int32_t target) {
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  std::vector<Span> spans(static_cast<std::size_t>(target));
  for (std::int32_t i = 0; i < target; ++i) {
    const auto begin = static_cast<std::int64_t>(static_cast<double>(i) * scale);
    const auto end = static_cast<std::int64_t>(static_cast<double>(i + 1) * scale);
    spans[static_cast<std::size_t>(i)] = {begin, std::min<std::int64_t>(end, source)};
  }
  return spans;
}

}  // namespace

std::vector<std::uint8_t> downscaleGray(const std::uint8_t* src, std::int32_t src_width,
                                        std::int32_t src_height, std::int32_t dst_width,
                                        std::int32_t dst_height) {
  if (dst_width <= 0 || dst_height <= 0) return {};
  const auto out_width = static_cast<std::size_t>(dst_width);
  std::vector<std::uint8_t> out(out_width * static_cast<std::size_t>(dst_height), 0);
  // Without source pixels every block is empty.
  if (src == nullptr || src_width <= 0 || src_height <= 0) return out;

  const std::vector<Span> rows = blockSpans(src_height, dst_height);
  const std::vector<Span> cols = blockSpans(src_width, dst_width);
  const auto stride = static_cast<std::size_t>(src_width);
  std::vector<std::uint64_t> sums(out_width);

  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Span rs = rows[r];
    if (rs.empty()) continue;
    std::fill(sums.begin(), sums.end(), 0);
    // Every source row of the block adds its column blocks into the sums, so each
    // source pixel is read once for the target pixel that covers it.
    for (std::int64_t y = rs.begin; y < rs.end; ++y) {
      const std::uint8_t* line = src + static_cast<std::size_t>(y) * stride;
      for (std::size_t c = 0; c < out_width; ++c) {
        std::uint64_t sum = 0;
        for (std::int64_t x = cols[c].begin; x < cols[c].end; ++x) sum += line[x];
        sums[c] += sum;
      }
    }
    std::uint8_t* target = out.data() + r * out_width;
    const auto height = static_cast<std::uint64_t>(rs.end - rs.begin);
    for (std::size_t c = 0; c < out_width; ++c) {
      if (cols[c].empty()) continue;
      target[c] = static_cast<std::uint8_t>(sums[c] / (height * static_cast<std::uint64_t>(cols[c].end - cols[c].begin)));
    }
  }
  return out;
}

}  // namespace vistar::server
