#pragma once
// Owns one cfitsio file handle: created on disk by its literal name, closed once.

#include <string>

#include <fitsio.h>

namespace vistar::server {

class FitsFile {
 public:
  FitsFile() = default;
  // Closes a file still open, ignoring the outcome; the owner decides what becomes of
  // the file on disk.
  ~FitsFile();
  FitsFile(const FitsFile&) = delete;
  FitsFile& operator=(const FitsFile&) = delete;

  // Creates a new file named exactly `path` (no cfitsio extended file-name syntax, so
  // brackets or a ".gz" in a name mean nothing special). Returns the cfitsio status.
  int create(const std::string& path);
  // Opens the existing file named exactly `path` for writing. Returns the cfitsio status.
  int openForWriting(const std::string& path);
  // Closes the file; `status` is passed through as cfitsio does (an earlier error
  // stays, the handle is released anyway). Returns the status.
  int close(int& status);

  fitsfile* get() const { return file_; }
  bool isOpen() const { return file_ != nullptr; }

 private:
  fitsfile* file_ = nullptr;
};

}  // namespace vistar::server
