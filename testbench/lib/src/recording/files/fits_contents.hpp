#pragma once
// What the file endpoints read out of any FITS file with cfitsio: the HDU list, the
// header cards, and the classification of a file by its layout. Every read is done
// with a status of its own, so one unreadable HDU or keyword leaves the rest readable.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/files/fits_input.hpp"

namespace vistar::server {

// One HDU as /recording/info shows it. An HDU that cannot be reached is an "image"
// with zeros; the image values of a table are 0, as cfitsio's image queries fail there.
struct HduSummary {
  int hdu = 0;                  // 1-based
  std::string type = "image";   // "image", "table" (ASCII) or "bintable"
  int naxis = 0;
  std::int64_t width = 0;       // the first three axis sizes, 0 for an axis it lacks
  std::int64_t height = 0;
  std::int64_t depth = 0;
  int bitpix = 0;               // as stored (16 for unsigned 16-bit pixels with BZERO)
  std::optional<std::string> extname;
};
std::vector<HduSummary> hduSummaries(const FitsInput& file);

// The header records of one HDU, in order.
struct HduCards {
  int hdu = 0;
  std::vector<std::string> cards;
};
// The cards of HDU `hdu`, or of every HDU when `hdu` is 0 or less. An HDU that cannot
// be reached is left out; a record that cannot be read ends its HDU's list.
std::vector<HduCards> headerCards(const FitsInput& file, std::int64_t hdu);

// The layout of a FITS file as the storage listing labels it: "fits:single" (planes 1),
// "fits:mef" (planes: the image HDUs with data), "fits:cube" or "fits:cube:ts" (a
// cube with a TIMESTAMPS table; planes: NAXIS3 of the first image with three axes and
// at least two planes). A file that does not open is "fits:single".
struct FitsClass {
  std::string type = "fits:single";
  std::int64_t planes = 1;
};
FitsClass classifyFits(FileDescriptor file);

}  // namespace vistar::server
