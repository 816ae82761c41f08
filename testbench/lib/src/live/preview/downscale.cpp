// Area-averaging box filter for 8-bit grey images.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "live/preview/box_blocks.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

using preview::blockSpans;
using preview::Span;

// One target row at a time: the block's source rows are added column by column into
// `column_sums` (a plain, vectorisable pass that reads each source pixel once), then
// each target pixel sums its columns and divides by the block's pixel count.
template <typename ColumnSum>
void boxFilter(const std::uint8_t* src, std::size_t stride, const std::vector<Span>& rows,
               const std::vector<Span>& cols, std::uint8_t* out) {
  const std::size_t out_width = cols.size();
  // Columns past the last block (possible when the block bounds round down) are no
  // target pixel's and are not read.
  const auto used_width = static_cast<std::size_t>(std::max<std::int64_t>(0, cols.back().end));
  std::vector<ColumnSum> column_sums(used_width);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Span rs = rows[r];
    if (rs.empty()) continue;
    std::fill(column_sums.begin(), column_sums.end(), 0);
    for (std::int64_t y = rs.begin; y < rs.end; ++y) {
      const std::uint8_t* line = src + static_cast<std::size_t>(y) * stride;
      for (std::size_t x = 0; x < used_width; ++x) column_sums[x] += line[x];
    }
    std::uint8_t* target = out + r * out_width;
    const auto block_height = static_cast<std::uint64_t>(rs.end - rs.begin);
    for (std::size_t c = 0; c < out_width; ++c) {
      const Span cs = cols[c];
      if (cs.empty()) continue;
      std::uint64_t sum = 0;
      for (std::int64_t x = cs.begin; x < cs.end; ++x) sum += column_sums[static_cast<std::size_t>(x)];
      target[c] = static_cast<std::uint8_t>(sum / (block_height * static_cast<std::uint64_t>(cs.end - cs.begin)));
    }
  }
}

// Tallest block whose column sums of 8-bit pixels still fit 32 bits.
constexpr std::int64_t kMaxRowsFor32BitSums = 0xffffffffLL / 255;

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
  if (src_height <= kMaxRowsFor32BitSums) {
    boxFilter<std::uint32_t>(src, stride, rows, cols, out.data());
  } else {
    boxFilter<std::uint64_t>(src, stride, rows, cols, out.data());
  }
  return out;
}

}  // namespace vistar::server
