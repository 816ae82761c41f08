/*
 * Reads what a FITS file holds, one HDU at a time, through FitsInput. It produces per-HDU
 * summaries (type, axes, bitpix, EXTNAME), the raw header cards of one or every HDU, and a
 * classification. The classification names a 3-D image with at least two planes a cube, marked
 * with ":ts" when a TIMESTAMPS binary table is present. Otherwise several images make a
 * multi-extension file, and anything else leaves the type unset. Each step moves the current HDU,
 * so the results depend on moveTo succeeding. Reads that fail leave fields at their defaults
 * rather than ending the walk.
 */
#include "recording/files/fits_contents.hpp"

#include <algorithm>

namespace vistar::server {
namespace {

const char* hduTypeName(int type) {
  switch (type) {
    // An ASCII table gives "table" and a binary table "bintable"; any other type code, including
    // an unknown one, gives "image".
    case ASCII_TBL: return "table";
    case BINARY_TBL: return "bintable";
    default: return "image";
  }
}

}  // namespace

std::vector<HduSummary> hduSummaries(const FitsInput& file) {
  std::vector<HduSummary> hdus;
  const int count = file.hduCount();
  for (int number = 1; number <= count; ++number) {
    // The entry is added before the move, so an HDU that cannot be reached still appears with its
    // number only.
    HduSummary& hdu = hdus.emplace_back();
    hdu.hdu = number;
    const int type = file.moveTo(number);
    if (type < 0) continue;
    hdu.type = hduTypeName(type);
    int status = 0;
    int naxis = 0;
    if (fits_get_img_dim(file.get(), &naxis, &status) == 0) {
      hdu.naxis = naxis;
      LONGLONG sizes[3] = {0, 0, 0};
      // Only the first three axes are read; a 2-D image leaves depth at 0.
      if (naxis > 0 && fits_get_img_sizell(file.get(), std::min(naxis, 3), sizes, &status) == 0) {
        hdu.width = sizes[0];
        hdu.height = sizes[1];
        hdu.depth = sizes[2];
      }
    }
    // The status is reset between unrelated reads, because cfitsio calls do nothing while the
    // status is nonzero.
    status = 0;
    int bitpix = 0;
    if (fits_get_img_type(file.get(), &bitpix, &status) == 0) hdu.bitpix = bitpix;
    char extname[FLEN_VALUE] = {0};
    status = 0;
    // Without EXTNAME, extname stays empty.
    if (fits_read_key(file.get(), TSTRING, "EXTNAME", extname, nullptr, &status) == 0) hdu.extname = extname;
  }
  return hdus;
}

std::vector<HduCards> headerCards(const FitsInput& file, std::int64_t hdu) {
  std::vector<HduCards> headers;
  // An hdu below 1 means every HDU. A number beyond the count gives an empty list.
  const std::int64_t first = hdu >= 1 ? hdu : 1;
  const std::int64_t last = hdu >= 1 ? std::min<std::int64_t>(hdu, file.hduCount()) : file.hduCount();
  for (std::int64_t number = first; number <= last; ++number) {
    if (file.moveTo(number) < 0) continue;
    HduCards& header = headers.emplace_back();
    header.hdu = static_cast<int>(number);
    int status = 0;
    int keys = 0;
    int room = 0;
    // An HDU whose header space cannot be read still appears, with no cards.
    if (fits_get_hdrspace(file.get(), &keys, &room, &status) != 0) continue;
    for (int key = 1; key <= keys; ++key) {
      char card[FLEN_CARD] = {0};
      // Reading stops at the first card that cannot be read, keeping the cards before it.
      if (fits_read_record(file.get(), key, card, &status) != 0) break;
      header.cards.emplace_back(card);
    }
  }
  return headers;
}

FitsClass classifyFits(FileDescriptor descriptor) {
  FitsClass found;
  FitsInput file;
  if (!file.open(std::move(descriptor))) return found;
  int images = 0;
  bool cube = false;
  bool timestamps = false;
  const int count = file.hduCount();
  for (int number = 1; number <= count; ++number) {
    const int type = file.moveTo(number);
    if (type == IMAGE_HDU) {
      int status = 0;
      int naxis = 0;
      // Images with no axes, such as an empty primary HDU, are not counted.
      if (fits_get_img_dim(file.get(), &naxis, &status) != 0 || naxis <= 0) continue;
      ++images;
      LONGLONG sizes[3] = {0, 0, 0};
      // Only the first 3-D image with a depth of 2 or more makes a cube; a depth of 1 counts as a
      // plain image.
      if (naxis > 2 && !cube && fits_get_img_sizell(file.get(), 3, sizes, &status) == 0 && sizes[2] >= 2) {
        cube = true;
        found.planes = sizes[2];
      }
    } else if (type == BINARY_TBL && file.keyText("EXTNAME") == "TIMESTAMPS") {
      timestamps = true;
    }
  }
  // A cube takes precedence over several images. With one image and no cube, the type stays at its
  // default.
  if (cube) {
    found.type = timestamps ? "fits:cube:ts" : "fits:cube";
  } else if (images > 1) {
    found.type = "fits:mef";
    found.planes = images;
  }
  return found;
}

}  // namespace vistar::server
