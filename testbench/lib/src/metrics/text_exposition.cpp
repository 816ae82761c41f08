/*
 * Builds a metrics page piece by piece. family checks a name, writes its HELP and TYPE lines and
 * makes it the open family. Later sample calls must name that family or, for summaries and
 * histograms, its _sum, _count or _bucket series. Names are checked before anything is appended,
 * so a throw leaves the text as it was. counter, gauge and summary open a family and write its
 * samples in one call.
 */
#include "metrics/text_exposition.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace vistar::server::metrics {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool isMetricName(std::string_view name) {
  // The loop accepts digits anywhere, so a leading digit is refused here.
  if (name.empty() || isDigit(name.front())) return false;
  for (const char c : name) {
    if (!isLetter(c) && !isDigit(c) && c != '_' && c != ':') return false;
  }
  return true;
}

// [a-zA-Z_][a-zA-Z0-9_]*, not beginning with "__" (reserved for the monitoring system).
bool isLabelName(std::string_view name) {
  // e.g. "__name" and "2xx" are refused, and "code" is accepted.
  if (name.empty() || isDigit(name.front()) || name.substr(0, 2) == "__") return false;
  for (const char c : name) {
    if (!isLetter(c) && !isDigit(c) && c != '_') return false;
  }
  return true;
}

const char* typeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter: return "counter";
    case MetricType::kGauge: return "gauge";
    case MetricType::kSummary: return "summary";
    case MetricType::kHistogram: return "histogram";
    case MetricType::kUntyped: break;
  }
  return "untyped";
}

// The sample names a family of `type` may have besides its own.
bool isSampleOf(std::string_view sample, const std::string& family, MetricType type) {
  // e.g. for a summary family "lat", "lat_sum" and "lat_count" belong, "lat_bucket" belongs only
  // to a histogram, and "latency" to neither.
  if (sample == family) return true;
  if (type != MetricType::kSummary && type != MetricType::kHistogram) return false;
  if (sample.size() <= family.size() || sample.substr(0, family.size()) != family) return false;
  const std::string_view suffix = sample.substr(family.size());
  return suffix == "_sum" || suffix == "_count" || (type == MetricType::kHistogram && suffix == "_bucket");
}

// Backslashes and line feeds escaped, and double quotes too when they would end a
// quoted label value.
std::string escapeText(std::string_view text, bool quotes) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"' && quotes) {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string escapeLabelValue(std::string_view value) { return escapeText(value, true); }

std::string escapeHelp(std::string_view help) { return escapeText(help, false); }

std::string formatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // fmt's default formatting of a double gives the shortest text that reads back as the same
  // value, e.g. 0.1 becomes "0.1".
  return fmt::format("{}", value);
}

void TextExposition::family(const std::string& name, MetricType type, std::string_view help) {
  if (!isMetricName(name)) throw std::invalid_argument("Not a metric name: \"" + name + "\"");
  // written_ remembers every family, so a repeat anywhere in the text throws, not just back to
  // back.
  if (!written_.insert(name).second) throw std::invalid_argument("Metric family written twice: " + name);
  // The open family and its type decide which sample names writeSample accepts from now on.
  family_ = name;
  type_ = type;
  text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, escapeHelp(help), name, typeName(type));
}

void TextExposition::sample(std::string_view name, const Labels& labels, double value) {
  writeSample(name, labels, formatValue(value));
}

void TextExposition::sample(std::string_view name, const Labels& labels, std::uint64_t value) {
  writeSample(name, labels, std::to_string(value));
}

void TextExposition::writeSample(std::string_view name, const Labels& labels, const std::string& value) {
  // family_ is empty until the first family call.
  if (family_.empty()) throw std::invalid_argument("Metric sample before any family: " + std::string(name));
  if (!isSampleOf(name, family_, type_)) {
    throw std::invalid_argument("Sample " + std::string(name) + " does not belong to family " + family_);
  }
  // Label names are checked before text_ grows, so a throw adds nothing.
  for (const Label& label : labels) {
    if (!isLabelName(label.name)) throw std::invalid_argument("Not a label name: \"" + label.name + "\"");
  }
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i != 0) text_ += ',';
      text_ += labels[i].name;
      text_ += "=\"";
      text_ += escapeLabelValue(labels[i].value);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void TextExposition::counter(const std::string& name, std::string_view help, std::uint64_t value) {
  family(name, MetricType::kCounter, help);
  sample(name, {}, value);
}

void TextExposition::gauge(const std::string& name, std::string_view help, double value) {
  family(name, MetricType::kGauge, help);
  sample(name, {}, value);
}

void TextExposition::summary(const std::string& name, std::string_view help, const SummaryValues& values) {
  family(name, MetricType::kSummary, help);
  // Each quantile key goes through formatValue, e.g. 0.99 becomes quantile="0.99"; a NaN value
  // prints as NaN.
  for (const auto& [quantile, value] : values.quantiles) sample(name, {{"quantile", formatValue(quantile)}}, value);
  sample(name + "_sum", {}, values.sum);
  sample(name + "_count", {}, values.count);
}

}  // namespace vistar::server::metrics
