#pragma once
// Recovery of the recordings a killed server left under their temporary names
// (".NAME.fits.part"): at server start over the whole recording directory, and before a
// session starts over its folder, when no session writes there. Each file is completed
// up to its last whole frame (interrupted_file_repair.hpp) and takes its final name
// "NAME.fits", or "NAME_recovered.fits" when that is taken (then "NAME_recovered_001.fits"
// and on; an existing file is never replaced); one holding no whole frame is removed.
// What cannot be recovered (no FITS file, unreadable) is logged once per server run and
// left as it is.
//
// All file-system work is here and done on descriptors: folders are walked through
// descriptors opened beneath the one above (links are never followed, so nothing
// outside the folder is reached), files opened and renamed relative to their folder.

#include <mutex>
#include <set>
#include <string>

namespace vistar::server {

class InterruptedRecordings {
 public:
  // Recovers every interrupted recording beneath `folder` (nothing when it does not
  // exist); gives how many files were recovered.
  int recoverBeneath(const std::string& folder);

 private:
  int recoverIn(int folder_fd, int depth);
  bool recoverFile(int folder_fd, const std::string& folder_path, const std::string& name);
  // Logs why `path` cannot be recovered, the first time in this run only.
  void reportOnce(const std::string& path, const std::string& reason);

  std::mutex mutex_;  // serialises recoveries; guards reported_
  std::set<std::string> reported_;
};

}  // namespace vistar::server
