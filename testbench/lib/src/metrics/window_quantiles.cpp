/*
 * Sorts a copy of the samples and picks, for each requested quantile, the sample at its nearest
 * rank.
 */
#include "metrics/window_quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistar::server::metrics {

std::vector<std::pair<double, double>> windowQuantiles(std::vector<double> samples,
                                                       const std::vector<double>& quantiles) {
  std::sort(samples.begin(), samples.end());
  std::vector<std::pair<double, double>> values;
  values.reserve(quantiles.size());
  for (const double q : quantiles) {
    // The negated range test also catches a NaN q.
    if (samples.empty() || !(q >= 0.0 && q <= 1.0)) {
      values.emplace_back(q, std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    // e.g. with 10 samples, q = 0.9 gives rank 9 and index 8, and q = 0 gives rank 0 and index 0.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
    const std::size_t index = rank == 0 ? 0 : std::min(rank, samples.size()) - 1;
    values.emplace_back(q, samples[index]);
  }
  return values;
}

}  // namespace vistar::server::metrics
