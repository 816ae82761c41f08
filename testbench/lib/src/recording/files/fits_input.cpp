/*
 * Opens a FITS file read-only through a descriptor it keeps, counts its HDUs once by stepping
 * through them, and then moves between HDUs and reads string keywords. Each cfitsio call gets a
 * fresh status, so one failure does not stop the calls after it.
 */
#include "recording/files/fits_input.hpp"

#include <sys/stat.h>

#include "paths/confined_folder.hpp"

namespace vistar::server {

FitsInput::~FitsInput() {
  if (file_ == nullptr) return;
  int status = 0;
  fits_close_file(file_, &status);
}

bool FitsInput::open(FileDescriptor file) {
  if (file_ != nullptr || !file.valid()) return false;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  descriptor_ = std::move(file);
  file_size_ = static_cast<std::int64_t>(info.st_size);
  int status = 0;
  const std::string name = ConfinedFolder::descriptorName(descriptor_.get());
  fits_open_diskfile(&file_, name.c_str(), READONLY, &status);
  if (status != 0) {
    // cfitsio may leave a handle behind on some failures; it is not usable.
    file_ = nullptr;
    descriptor_.reset();
    return false;
  }
  hdu_count_ = countHdus();
  // Counting leaves the last reachable HDU current, so this makes the primary HDU current again.
  moveTo(1);
  return true;
}

int FitsInput::countHdus() const {
  // Each HDU needs at least one 2880-byte block, so this caps the loop: a 5760-byte file is probed
  // for at most 2 HDUs.
  const std::int64_t most = file_size_ / 2880;
  int count = 0;
  while (count < most && count < 1000000000) {
    int type = 0;
    int status = 0;
    if (fits_movabs_hdu(file_, count + 1, &type, &status) != 0) break;
    ++count;
  }
  return count;
}

int FitsInput::moveTo(std::int64_t number) const {
  if (number < 1 || number > hdu_count_) return -1;
  int type = IMAGE_HDU;
  int status = 0;
  if (fits_movabs_hdu(file_, static_cast<int>(number), &type, &status) != 0) return -1;
  return type;
}

std::string FitsInput::keyText(const char* name) const {
  char value[FLEN_VALUE] = {0};
  int status = 0;
  if (fits_read_key(file_, TSTRING, name, value, nullptr, &status) != 0) return {};
  return value;
}

}  // namespace vistar::server
