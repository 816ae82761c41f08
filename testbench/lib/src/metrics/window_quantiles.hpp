#pragma once
// Quantiles of the samples of a statistics window, for the summaries of /metrics.

#include <utility>
#include <vector>

namespace vistar::server::metrics {

// For each quantile q (0 ... 1) the nearest-rank value of `samples`: the smallest sample
// with at least q of the samples at or below it (q = 0 gives the minimum). Without
// samples, or for a q outside 0 ... 1, the value is NaN.
std::vector<std::pair<double, double>> windowQuantiles(std::vector<double> samples,
                                                       const std::vector<double>& quantiles);

}  // namespace vistar::server::metrics
