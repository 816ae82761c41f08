/*
 * Works out from the current HDU's header how many data bytes it declares and checks that they fit
 * inside the file. declaredDataBytes multiplies either the image axes or the table's rows, with
 * overflow checks, and dataInFile adds the result to the data start from cfitsio and compares it
 * with the file size.
 */
#include "recording/files/fits_bounds.hpp"

#include <cstdlib>
#include <vector>

namespace vistar::server {
namespace {

bool multiply(std::int64_t& total, std::int64_t factor) {
  // A negative size, or a product that overflows, makes the whole count unknown.
  return factor >= 0 && !__builtin_mul_overflow(total, factor, &total);
}

std::optional<std::int64_t> imageBytes(fitsfile* fits) {
  int status = 0;
  int bitpix = 0;
  int naxis = 0;
  if (fits_get_img_type(fits, &bitpix, &status) != 0 || fits_get_img_dim(fits, &naxis, &status) != 0) {
    return std::nullopt;
  }
  // An image with no axes has no data.
  if (naxis <= 0) return 0;
  std::vector<LONGLONG> sizes(static_cast<std::size_t>(naxis), 0);
  if (fits_get_img_sizell(fits, naxis, sizes.data(), &status) != 0) return std::nullopt;
  // For example, BITPIX -32 gives 4 bytes per pixel, and a 16-bit 100x100x3 image gives 2 * 100 *
  // 100 * 3 = 60000 bytes.
  std::int64_t total = std::abs(bitpix) / 8;
  for (const LONGLONG size : sizes) {
    if (!multiply(total, size)) return std::nullopt;
  }
  return total;
}

std::optional<std::int64_t> tableBytes(fitsfile* fits) {
  int status = 0;
  LONGLONG width = 0;
  LONGLONG rows = 0;
  LONGLONG heap = 0;
  if (fits_read_key(fits, TLONGLONG, "NAXIS1", &width, nullptr, &status) != 0 ||
      fits_read_key(fits, TLONGLONG, "NAXIS2", &rows, nullptr, &status) != 0) {
    return std::nullopt;
  }
  // A missing PCOUNT counts as no heap.
  if (fits_read_key(fits, TLONGLONG, "PCOUNT", &heap, nullptr, &status) != 0) heap = 0;
  std::int64_t total = width;
  // For example, rows 16 bytes wide, 10 rows and no heap give 160 bytes.
  if (width < 0 || heap < 0 || !multiply(total, rows) || __builtin_add_overflow(total, heap, &total)) {
    return std::nullopt;
  }
  return total;
}

}  // namespace

std::optional<std::int64_t> declaredDataBytes(const FitsInput& file) {
  int type = 0;
  int status = 0;
  if (fits_get_hdu_type(file.get(), &type, &status) != 0) return std::nullopt;
  // Every HDU that is not an image is measured as a table.
  return type == IMAGE_HDU ? imageBytes(file.get()) : tableBytes(file.get());
}

bool dataInFile(const FitsInput& file) {
  LONGLONG header_start = 0;
  LONGLONG data_start = 0;
  LONGLONG data_end = 0;
  int status = 0;
  if (fits_get_hduaddrll(file.get(), &header_start, &data_start, &data_end, &status) != 0) return false;
  const std::optional<std::int64_t> bytes = declaredDataBytes(file);
  std::int64_t end = 0;
  // Unknown sizes, a negative start or an overflowing end all count as data outside the file.
  return bytes && data_start >= 0 && !__builtin_add_overflow(data_start, *bytes, &end) && end <= file.fileSize();
}

}  // namespace vistar::server
