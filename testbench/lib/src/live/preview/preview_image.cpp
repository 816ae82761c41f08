// The 8-bit preview of a frame, stretched and box-filtered in one pass over its samples.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "live/preview/box_blocks.hpp"
#include "live/preview/sample_maps.hpp"
#include "live/preview/split_rows.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

using preview::Span;

// Each target pixel is the truncated mean of the grey levels of its block's samples.
// One target row at a time: each source row of the block is mapped into `line` (the
// only 8-bit copy, one row long) and added column by column into `column_sums`; then
// each target pixel sums its columns and divides by the block's pixel count.
template <typename ColumnSum, typename BlockSum, typename Map>
void mappedBoxFilter(const std::uint8_t* bytes, std::size_t stride, const std::vector<Span>& rows,
                     const std::vector<Span>& cols, const Map map, std::uint8_t* out, std::size_t first_row,
                     std::size_t last_row) {
  const std::size_t out_width = cols.size();
  // Columns past the last block are no target pixel's and are not read.
  const auto used_width = static_cast<std::size_t>(std::max<std::int64_t>(0, cols.back().end));
  std::vector<std::uint8_t> line_buffer(used_width);
  std::vector<ColumnSum> column_sum_buffer(used_width);
  // Plain pointers and a local map: byte stores may alias anything reached through memory.
  std::uint8_t* const line = line_buffer.data();
  ColumnSum* const column_sums = column_sum_buffer.data();
  for (std::size_t r = first_row; r < last_row; ++r) {
    const Span rs = rows[r];
    if (rs.empty()) continue;
    std::fill(column_sums, column_sums + used_width, 0);
    for (std::int64_t y = rs.begin; y < rs.end; ++y) {
      const std::uint8_t* const row = bytes + static_cast<std::size_t>(y) * stride * map.kSampleSize;
      map.mapRow(row, used_width, line);
      for (std::size_t x = 0; x < used_width; ++x) column_sums[x] += line[x];
    }
    std::uint8_t* target = out + r * out_width;
    const auto block_height = static_cast<BlockSum>(rs.end - rs.begin);
    for (std::size_t c = 0; c < out_width; ++c) {
      const Span cs = cols[c];
      if (cs.empty()) continue;
      BlockSum sum = 0;
      for (std::int64_t x = cs.begin; x < cs.end; ++x) sum += column_sums[static_cast<std::size_t>(x)];
      target[c] = static_cast<std::uint8_t>(sum / (block_height * static_cast<BlockSum>(cs.end - cs.begin)));
    }
  }
}

std::int64_t largestSpan(const std::vector<Span>& spans) {
  std::int64_t largest = 0;
  for (const Span& span : spans) largest = std::max(largest, span.end - span.begin);
  return largest;
}

// The narrowest sums that cannot overflow: column sums of 8-bit levels in 16 bits for
// blocks up to 257 rows, block sums in 32 bits while a block's 255s fit; the common
// sizes take the narrow ones, which run faster. Large frames share their target rows
// between two threads.
template <typename Map>
void mappedBoxFilterOfFittingWidth(const std::uint8_t* bytes, std::size_t stride, std::size_t samples,
                                   const std::vector<Span>& rows, const std::vector<Span>& cols, const Map map,
                                   std::uint8_t* out) {
  constexpr std::int64_t kMax32 = 0xffffffffLL / 255;  // 8-bit levels whose sum fits 32 bits
  const std::int64_t tallest = largestSpan(rows);
  const std::int64_t widest = largestSpan(cols);
  const bool block_fits_32 = tallest <= kMax32 && widest <= kMax32 / std::max<std::int64_t>(1, tallest);
  preview::splitRows(rows.size(), samples >= preview::kSplitFromSamples, [&](std::size_t first, std::size_t last) {
    if (tallest <= 257 && block_fits_32) {
      mappedBoxFilter<std::uint16_t, std::uint32_t>(bytes, stride, rows, cols, map, out, first, last);
    } else if (tallest <= kMax32) {
      mappedBoxFilter<std::uint32_t, std::uint64_t>(bytes, stride, rows, cols, map, out, first, last);
    } else {
      mappedBoxFilter<std::uint64_t, std::uint64_t>(bytes, stride, rows, cols, map, out, first, last);
    }
  });
}

struct PreviewShape {
  std::int32_t width;  // of the frame
  std::int32_t height;
  std::int32_t target_width;
  std::int32_t target_height;
  std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  bool shrunk() const { return target_width != width || target_height != height; }
};

// The grey levels of `pixels` samples, straight into the preview image.
template <typename Map>
std::vector<std::uint8_t> mappedPreview(const std::uint8_t* bytes, const PreviewShape& shape, const Map map) {
  if (!shape.shrunk()) {
    std::vector<std::uint8_t> image(shape.pixels());
    map.mapRow(bytes, image.size(), image.data());
    return image;
  }
  std::vector<std::uint8_t> image(
      static_cast<std::size_t>(shape.target_width) * static_cast<std::size_t>(shape.target_height), 0);
  const std::vector<Span> rows = preview::blockSpans(shape.height, shape.target_height);
  const std::vector<Span> cols = preview::blockSpans(shape.width, shape.target_width);
  mappedBoxFilterOfFittingWidth(bytes, static_cast<std::size_t>(shape.width), shape.pixels(), rows, cols, map,
                                image.data());
  return image;
}

// Frames whose buffer lacks samples: the two steps, which leave the missing pixels 0.
std::vector<std::uint8_t> twoStepPreview(const DataFrame& frame, const PreviewStretch& stretch,
                                         const PreviewShape& shape) {
  std::vector<std::uint8_t> image = normalizeToUint8(frame, stretch);
  if (!shape.shrunk()) return image;
  return downscaleGray(image.data(), shape.width, shape.height, shape.target_width, shape.target_height);
}

// Types shown by their leading bytes as they are.
std::vector<std::uint8_t> copiedPreview(const DataFrame& frame, const PreviewStretch& stretch,
                                        const PreviewShape& shape) {
  if (frame.data.size() < shape.pixels()) return twoStepPreview(frame, stretch, shape);
  if (!shape.shrunk()) return {frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(shape.pixels())};
  return downscaleGray(frame.data.data(), shape.width, shape.height, shape.target_width, shape.target_height);
}

}  // namespace

void fitPreviewSize(std::int32_t width, std::int32_t height, std::int32_t max_width, std::int32_t max_height,
                    std::int32_t& out_width, std::int32_t& out_height) {
  out_width = width;
  out_height = height;
  if (width <= 0 || height <= 0) return;
  if (max_width > 0 && max_height > 0 && (width > max_width || height > max_height)) {
    const double scale = std::min(static_cast<double>(max_height) / height, static_cast<double>(max_width) / width);
    out_width = std::max<std::int32_t>(1, static_cast<std::int32_t>(width * scale));
    out_height = std::max<std::int32_t>(1, static_cast<std::int32_t>(height * scale));
  }
}

std::vector<std::uint8_t> previewGray(const DataFrame& frame, const PreviewStretch& stretch,
                                      std::int32_t max_width, std::int32_t max_height, std::int32_t& out_width,
                                      std::int32_t& out_height) {
  fitPreviewSize(frame.width, frame.height, max_width, max_height, out_width, out_height);
  if (frame.width <= 0 || frame.height <= 0) return {};
  const PreviewShape shape{frame.width, frame.height, out_width, out_height};

  std::vector<std::uint8_t> image;
  const bool stretched = preview::visitStretchedType(
      frame.data_type, stretch.mode == StretchMode::Percentile, [&](auto type) {
        using T = typename decltype(type)::type;
        if (frame.data.size() / sizeof(T) < shape.pixels()) {
          image = twoStepPreview(frame, stretch, shape);
          return;
        }
        preview::withSampleMap<T>(frame.data.data(), shape.pixels(), stretch, [&](const auto& map) {
          image = mappedPreview(frame.data.data(), shape, map);
        });
      });
  return stretched ? image : copiedPreview(frame, stretch, shape);
}

}  // namespace vistar::server
