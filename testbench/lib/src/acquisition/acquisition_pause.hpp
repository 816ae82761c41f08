#pragma once
// Marks a parameter write that may stop and restart the camera's acquisition, so that
// the capture loop does not take the short stop for the end of acquisition.

#include <atomic>

namespace vistar::server {

class AcquisitionPause {
 public:
  explicit AcquisitionPause(std::atomic<int>& pauses) : pauses_(pauses) { pauses_.fetch_add(1); }
  ~AcquisitionPause() { pauses_.fetch_sub(1); }
  AcquisitionPause(const AcquisitionPause&) = delete;
  AcquisitionPause& operator=(const AcquisitionPause&) = delete;

 private:
  std::atomic<int>& pauses_;
};

}  // namespace vistar::server
