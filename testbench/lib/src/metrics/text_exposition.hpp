#pragma once
// Writes metrics in the Prometheus text exposition format, version 0.0.4: each family
// opens with its "# HELP" and "# TYPE" lines, then come its samples, one per line, as
// `name{label="value",...} number`. Names are checked against the format's grammar;
// label values and help texts are escaped as the format asks.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistar::server::metrics {

enum class MetricType { kCounter, kGauge, kSummary, kHistogram, kUntyped };

struct Label {
  std::string name;
  std::string value;
};
using Labels = std::vector<Label>;

// The figures of a summary: quantiles over a recent window, sum and count over all time.
struct SummaryValues {
  std::vector<std::pair<double, double>> quantiles;  // (quantile in 0 ... 1, value)
  double sum = 0.0;
  std::uint64_t count = 0;
};

// "\\" for a backslash, "\"" for a quote, "\n" for a line feed.
std::string escapeLabelValue(std::string_view value);
// "\\" for a backslash, "\n" for a line feed (quotes stay as they are).
std::string escapeHelp(std::string_view help);
// The shortest text that reads back as the same double; "NaN", "+Inf" or "-Inf".
std::string formatValue(double value);

class TextExposition {
 public:
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

  // Opens a family. Throws std::invalid_argument for a name outside the format's
  // grammar or a family written before.
  void family(const std::string& name, MetricType type, std::string_view help);
  // A sample of the open family: `name` is the family's own, or (summaries and
  // histograms) the family's followed by "_sum", "_count" or "_bucket". Throws
  // std::invalid_argument for another name, for a label name outside the grammar or
  // reserved ("__..."), and when no family is open.
  void sample(std::string_view name, const Labels& labels, double value);
  void sample(std::string_view name, const Labels& labels, std::uint64_t value);

  // A family with one sample and no labels.
  void counter(const std::string& name, std::string_view help, std::uint64_t value);
  void gauge(const std::string& name, std::string_view help, double value);
  // A summary family: a sample per quantile (label "quantile"), then _sum and _count.
  void summary(const std::string& name, std::string_view help, const SummaryValues& values);

  // The text written so far.
  const std::string& text() const { return text_; }

 private:
  void writeSample(std::string_view name, const Labels& labels, const std::string& value);

  std::string text_;
  std::string family_;  // the open family's name; empty before the first
  MetricType type_ = MetricType::kUntyped;
  std::set<std::string> written_;
};

}  // namespace vistar::server::metrics
