#include "recording/files/fits_input.hpp"

namespace vistar::server {

FitsInput::~FitsInput() {
  if (file_ == nullptr) return;
  int status = 0;
  fits_close_file(file_, &status);
}

bool FitsInput::open(const std::string& path) {
  if (file_ != nullptr) return false;
  int status = 0;
  fits_open_diskfile(&file_, path.c_str(), READONLY, &status);
  if (status != 0) {
    // cfitsio may leave a handle behind on some failures; it is not usable.
    file_ = nullptr;
    return false;
  }
  return true;
}

int FitsInput::hduCount() const {
  int count = 0;
  int status = 0;
  if (fits_get_num_hdus(file_, &count, &status) != 0) return 0;
  return count;
}

int FitsInput::moveTo(int number) const {
  int type = IMAGE_HDU;
  int status = 0;
  if (fits_movabs_hdu(file_, number, &type, &status) != 0) return -1;
  return type;
}

std::string FitsInput::keyText(const char* name) const {
  char value[FLEN_VALUE] = {0};
  int status = 0;
  if (fits_read_key(file_, TSTRING, name, value, nullptr, &status) != 0) return {};
  return value;
}

}  // namespace vistar::server
