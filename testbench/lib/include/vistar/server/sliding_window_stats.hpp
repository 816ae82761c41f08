#pragma once
// A ring of millisecond samples with mean, standard deviation, minimum and maximum.

#include <cstdint>
#include <vector>

namespace vistar::server {

struct SlidingWindowStats {
  struct Summary {
    double mean = 0.0;
    double stddev = 0.0;
    double min = 0.0;
    double max = 0.0;
  };
  std::vector<double> samples;  // sized to the window at reset
  std::int32_t position = 0;    // next write position
  std::int32_t count = 0;       // valid samples

  void reset(std::int32_t window_size);
  void add(double value);
  Summary compute() const;
};

}  // namespace vistar::server
