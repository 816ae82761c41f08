/*
 * Builds a grey JPEG of one image plane. previewPlane checks the HDU, its dimensions and that its
 * data lies in the file, then picks a shrink factor. readPlane streams the plane as floats into
 * ShrunkPlane, which adds each pixel to its block's sum and count in row order. The block averages
 * are stretched to bytes by minimum and maximum or by percentiles, then encoded. ShrunkPlane
 * carries its x/y position from one add call to the next, so chunks must arrive in order and one
 * instance serves one plane.
 */
#include "recording/files/plane_preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "live/preview/stretch_levels.hpp"
#include "recording/files/fits_bounds.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

constexpr int kJpegQuality = 90;
// Pixels read at a time (4 MiB of floats).
constexpr std::int64_t kChunkPixels = std::int64_t{1} << 20;

// Sums and counts of the finite pixels falling into each preview pixel.
class ShrunkPlane {
 public:
  // Preview sides round up. A width of 5000 with factor 3 gives 1667 cells, and the last column
  // averages only the 2 leftover pixels.
  ShrunkPlane(std::int64_t width, std::int64_t height, std::int64_t factor)
      : width_(width),
        factor_(factor),
        preview_width_((width + factor - 1) / factor),
        preview_height_((height + factor - 1) / factor),
        sums_(static_cast<std::size_t>(preview_width_ * preview_height_), 0.0),
        counts_(sums_.size(), 0) {}

  // The next `count` pixels of the plane, in row order.
  void add(const float* pixels, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      const float v = pixels[i];
      if (std::isfinite(v)) {
        // With factor 3, pixel x 7, y 4 lands in cell 1 * preview_width_ + 2.
        const auto cell = static_cast<std::size_t>((y_ / factor_) * preview_width_ + x_ / factor_);
        sums_[cell] += v;
        ++counts_[cell];
      }
      // The position advances for non-finite pixels too, so the block mapping stays aligned across
      // chunk boundaries.
      if (++x_ == width_) {
        x_ = 0;
        ++y_;
      }
    }
  }

  // The averages; NaN where a block had no finite pixel.
  std::vector<float> averages() const {
    std::vector<float> values(sums_.size(), std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (counts_[i] != 0) values[i] = static_cast<float>(sums_[i] / counts_[i]);
    }
    return values;
  }

  std::int64_t width() const { return preview_width_; }
  std::int64_t height() const { return preview_height_; }

 private:
  std::int64_t width_;
  std::int64_t factor_;
  std::int64_t preview_width_;
  std::int64_t preview_height_;
  std::vector<double> sums_;
  std::vector<std::uint32_t> counts_;
  std::int64_t x_ = 0;
  std::int64_t y_ = 0;
};

// Reads plane `plane` of the current image HDU into `shrunk`, one chunk at a time.
bool readPlane(const FitsInput& file, std::int64_t plane, std::int64_t pixels, ShrunkPlane& shrunk) {
  // One buffer is reused for every chunk, and it is never larger than the plane.
  std::vector<float> chunk(static_cast<std::size_t>(std::min(pixels, kChunkPixels)));
  int status = 0;
  for (std::int64_t done = 0; done < pixels;) {
    const std::int64_t count = std::min(pixels - done, kChunkPixels);
    float null_value = 0.0f;  // 0: values are taken as they are, without null checks
    int any_null = 0;
    // The first element is 1-based over the whole image. Plane 2 of a 100x100 cube starts at 2 *
    // 10000 + 0 + 1 = 20001.
    if (fits_read_img(file.get(), TFLOAT, plane * pixels + done + 1, count, &null_value, chunk.data(), &any_null,
                      &status) != 0) {
      return false;
    }
    shrunk.add(chunk.data(), count);
    done += count;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> stretchFinitePixels(const std::vector<float>& pixels) {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  for (const float v : pixels) {
    if (!std::isfinite(v)) continue;
    min = std::min(min, static_cast<double>(v));
    max = std::max(max, static_cast<double>(v));
  }
  std::vector<std::uint8_t> bytes(pixels.size(), 0);
  // With no finite pixel, min stays +inf and max stays -inf, so this comparison fails.
  if (!(max >= min)) return bytes;  // no finite pixel
  // A flat plane, where max equals min, maps every finite pixel to 0.
  const double range = max > min ? max - min : 1.0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const float v = pixels[i];
    if (!std::isfinite(v)) continue;
    const double scaled = (static_cast<double>(v) - min) * 255.0 / range;
    // The cast truncates. With min 10 and max 20, a value of 15 scales to 127.5 and becomes 127.
    bytes[i] = static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
  }
  return bytes;
}

std::vector<std::uint8_t> stretchPercentilePixels(const std::vector<float>& pixels, double low, double high) {
  // The percentile helper reads the float buffer as raw bytes, with pixels.size() samples.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
  const preview::StretchLevels levels =
      preview::percentileLevels(preview::widePercentiles<float>(bytes, pixels.size(), low, high));
  std::vector<std::uint8_t> grey(pixels.size(), 0);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (std::isfinite(pixels[i])) grey[i] = preview::stretchSample(pixels[i], levels.black, levels.range);
  }
  return grey;
}

PlanePreview previewPlane(const FitsInput& file, std::int64_t hdu, std::int64_t frame, const PreviewStretch& stretch) {
  PlanePreview preview;
  // An HDU of 0 or less means the primary HDU. Numbers past hduCount() make moveTo fail.
  if (file.moveTo(hdu > 1 ? hdu : 1) < 0) {
    preview.error = "Invalid HDU number";
    return preview;
  }
  int status = 0;
  int naxis = 0;
  LONGLONG sizes[3] = {0, 0, 0};
  // cfitsio calls do nothing once status is set, so a failed dimension query skips the size query
  // and is reported below.
  fits_get_img_dim(file.get(), &naxis, &status);
  if (naxis > 0) fits_get_img_sizell(file.get(), std::min(naxis, 3), sizes, &status);
  preview.width = sizes[0];
  preview.height = sizes[1];
  preview.depth = naxis > 2 ? sizes[2] : 1;
  std::int64_t pixels = 0;
  if (status != 0 || preview.width < 1 || preview.height < 1 || preview.depth < 1 ||
      __builtin_mul_overflow(preview.width, preview.height, &pixels)) {
    preview.error = "Invalid image dimensions";
    return preview;
  }
  if (!dataInFile(file)) {
    preview.error = kTruncatedFile;
    return preview;
  }
  // With depth 4, frame 9 shows plane 3 and frame -2 shows plane 0.
  preview.plane = std::clamp<std::int64_t>(frame, 0, preview.depth - 1);

  // A 5000x3000 plane gets factor max(3, 2) = 3, giving a 1667x1000 preview. A plane up to 2048 on
  // each side gets factor 1.
  const std::int64_t factor = std::max((preview.width + kMaxPreviewSide - 1) / kMaxPreviewSide,
                                       (preview.height + kMaxPreviewSide - 1) / kMaxPreviewSide);
  ShrunkPlane shrunk(preview.width, preview.height, factor);
  if (!readPlane(file, preview.plane, pixels, shrunk)) {
    preview.error = "Failed to read image data";
    return preview;
  }
  const std::vector<float> values = shrunk.averages();
  const std::vector<std::uint8_t> grey =
      stretch.mode == StretchMode::Percentile
          ? stretchPercentilePixels(values, stretch.low_percentile, stretch.high_percentile)
          : stretchFinitePixels(values);
  // The preview's sides are at most kMaxPreviewSide, so the casts to 32 bits keep their values.
  preview.jpeg = encodeGrayToJpeg(grey, static_cast<std::int32_t>(shrunk.width()),
                                  static_cast<std::int32_t>(shrunk.height()), kJpegQuality);
  // The dimensions stay filled in, but the caller treats a set error as no preview.
  if (preview.jpeg.empty()) preview.error = "JPEG encoding failed";
  return preview;
}

}  // namespace vistar::server
