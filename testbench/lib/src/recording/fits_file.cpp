/*
 * Wraps the creation, opening and closing of one cfitsio handle so that a failed call leaves no
 * handle open and the object holds a handle only on success.
 */
#include "recording/fits_file.hpp"

namespace vistar::server {

FitsFile::~FitsFile() {
  int status = 0;
  close(status);
}

int FitsFile::create(const std::string& path) {
  int status = 0;
  fitsfile* created = nullptr;
  fits_create_diskfile(&created, path.c_str(), &status);
  if (status == 0) {
    file_ = created;
  } else if (created != nullptr) {
    int ignored = 0;
    // A failed create may still have produced a handle; it is closed with its own status so the
    // caller gets the create error.
    fits_close_file(created, &ignored);
  }
  return status;
}

int FitsFile::openForWriting(const std::string& path) {
  int status = 0;
  fitsfile* opened = nullptr;
  fits_open_diskfile(&opened, path.c_str(), READWRITE, &status);
  if (status == 0) {
    file_ = opened;
  } else if (opened != nullptr) {
    int ignored = 0;
    fits_close_file(opened, &ignored);
  }
  return status;
}

int FitsFile::close(int& status) {
  if (file_ == nullptr) return status;
  fits_close_file(file_, &status);
  // Clearing the handle makes a second close, including the destructor's, return at once.
  file_ = nullptr;
  return status;
}

}  // namespace vistar::server
