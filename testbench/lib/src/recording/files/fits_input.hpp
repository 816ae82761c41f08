#pragma once
// A FITS file opened read-only for the file endpoints; closed when the object goes,
// on every path.

#include <string>

#include <fitsio.h>

namespace vistar::server {

class FitsInput {
 public:
  FitsInput() = default;
  ~FitsInput();
  FitsInput(const FitsInput&) = delete;
  FitsInput& operator=(const FitsInput&) = delete;

  // Opens the file named exactly `path`, read-only. cfitsio's extended file-name syntax
  // is not applied, so brackets, "+" or a ".gz" in a recorded file's name mean nothing
  // special. True when the file is open.
  bool open(const std::string& path);
  // The number of HDUs; 0 when it cannot be read.
  int hduCount() const;
  // Makes HDU `number` (1-based) the current one; its cfitsio type (IMAGE_HDU,
  // ASCII_TBL, BINARY_TBL) when that succeeds, -1 otherwise.
  int moveTo(int number) const;
  // The value of a string keyword of the current HDU; empty when it has none.
  std::string keyText(const char* name) const;

  fitsfile* get() const { return file_; }

 private:
  fitsfile* file_ = nullptr;
};

}  // namespace vistar::server
