#pragma once
// A FITS file opened read-only for the file endpoints, through a descriptor of the
// file; closed when the object goes, on every path. Its number of HDUs is counted once
// when it opens, so every endpoint reports the same number for one file.

#include <cstdint>
#include <string>

#include <fitsio.h>

#include "paths/file_descriptor.hpp"

namespace vistar::server {

class FitsInput {
 public:
  FitsInput() = default;
  ~FitsInput();
  FitsInput(const FitsInput&) = delete;
  FitsInput& operator=(const FitsInput&) = delete;

  // Opens the regular file `file` refers to, by the name that reaches exactly that file
  // (never by a path that could have changed since it was checked); `file` stays open
  // as long as cfitsio reads through it. cfitsio's extended file-name syntax is not
  // applied. True when the file is open.
  bool open(FileDescriptor file);
  // The number of HDUs cfitsio can reach one after the other (each takes at least one
  // 2880-byte block, so the count is bounded by the file's size).
  int hduCount() const { return hdu_count_; }
  // The file's size in bytes when it was opened.
  std::int64_t fileSize() const { return file_size_; }
  // Makes HDU `number` (1-based) the current one; its cfitsio type (IMAGE_HDU,
  // ASCII_TBL, BINARY_TBL) when that succeeds, -1 otherwise (also beyond hduCount()).
  int moveTo(std::int64_t number) const;
  // The value of a string keyword of the current HDU; empty when it has none.
  std::string keyText(const char* name) const;

  fitsfile* get() const { return file_; }

 private:
  int countHdus() const;

  FileDescriptor descriptor_;
  fitsfile* file_ = nullptr;
  int hdu_count_ = 0;
  std::int64_t file_size_ = 0;
};

}  // namespace vistar::server
