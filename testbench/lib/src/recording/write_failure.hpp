#pragma once
// The text of a failed write as /recording/status shows it: the system's reason and the
// file, "No space left on device: DIR/NAME.fits". cfitsio reports only its own status,
// so the reason is the errno value saved right after the failed call; without one,
// cfitsio's text for its status.

#include <fitsio.h>

#include <cstring>
#include <string>

namespace vistar::server {

inline std::string writeFailureText(int saved_errno, int cfitsio_status, const std::string& path) {
  if (saved_errno != 0) return std::string(std::strerror(saved_errno)) + ": " + path;
  char text[FLEN_STATUS] = {0};
  fits_get_errstatus(cfitsio_status, text);
  return std::string(text[0] != 0 ? text : "write failed") + ": " + path;
}

}  // namespace vistar::server
