#pragma once
// The source rows or columns that each target row or column of a box filter averages.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vistar::server::preview {

// Source range [begin, end) covered by one target row or column: begin = trunc(i * scale),
// end = trunc((i + 1) * scale) lowered to the source extent.
struct Span {
  std::int64_t begin;
  std::int64_t end;
  bool empty() const { return begin >= end; }
};

// One span per target index, scale = source / target computed once in double precision.
inline std::vector<Span> blockSpans(std::int32_t source, std::int32_t target) {
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  std::vector<Span> spans(static_cast<std::size_t>(target));
  for (std::int32_t i = 0; i < target; ++i) {
    const auto begin = static_cast<std::int64_t>(static_cast<double>(i) * scale);
    const auto end = static_cast<std::int64_t>(static_cast<double>(i + 1) * scale);
    spans[static_cast<std::size_t>(i)] = {begin, std::min<std::int64_t>(end, source)};
  }
  return spans;
}

}  // namespace vistar::server::preview
