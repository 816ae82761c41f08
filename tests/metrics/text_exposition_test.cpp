// The Prometheus text writer: whole documents, escaping, number formats, what it
// refuses, window quantiles, and a round trip through prometheus_client's parser.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/text_exposition.hpp"
#include "metrics/window_quantiles.hpp"
#include "process.hpp"

namespace {

using vistar::server::metrics::escapeHelp;
using vistar::server::metrics::escapeLabelValue;
using vistar::server::metrics::formatValue;
using vistar::server::metrics::Labels;
using vistar::server::metrics::MetricType;
using vistar::server::metrics::SummaryValues;
using vistar::server::metrics::TextExposition;
using vistar::server::metrics::windowQuantiles;

// A quiet NaN, used as a summary quantile that must print as "NaN" and as the expected result of
// windowQuantiles; those checks use std::isnan, because NaN never compares equal to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// counter() and gauge() write HELP, TYPE and one unlabelled sample in one call. family() writes
// only the two comment lines, and the sample() calls that follow add lines to that family. Labels
// keep the order they were given in (stage before reason), integer values print without a decimal
// point, and 30.0 prints as "30". A family with no samples still gets its HELP and TYPE lines.
TEST(TextExposition, WritesFamiliesWithHelpTypeAndSamples) {
  TextExposition out;
  out.counter("app_frames_total", "Frames taken.", 12);
  out.family("app_dropped_total", MetricType::kCounter, "Frames dropped.");
  out.sample("app_dropped_total", {{"stage", "capture"}}, std::uint64_t{1});
  out.sample("app_dropped_total", {{"stage", "recording"}, {"reason", "full"}}, std::uint64_t{0});
  out.gauge("app_busy", "1 while busy.", 1);
  // The summary gets its quantile pairs, then a sum of 1.5 and a count of 7. It is written as one
  // line per quantile with a quantile label, followed by the _sum and _count lines.
  out.summary("app_latency_seconds", "Latency.", SummaryValues{{{0.5, 0.25}, {0.99, kNaN}}, 1.5, 7});
  out.family("app_size_bytes", MetricType::kHistogram, "Sizes.");
  // A histogram family accepts samples named with its _bucket, _sum and _count suffixes.
  out.sample("app_size_bytes_bucket", {{"le", "+Inf"}}, std::uint64_t{3});
  out.sample("app_size_bytes_sum", {}, 30.0);
  out.sample("app_size_bytes_count", {}, std::uint64_t{3});
  out.family("app_empty", MetricType::kUntyped, "No samples yet.");
  EXPECT_EQ(out.text(),
            "# HELP app_frames_total Frames taken.\n"
            "# TYPE app_frames_total counter\n"
            "app_frames_total 12\n"
            "# HELP app_dropped_total Frames dropped.\n"
            "# TYPE app_dropped_total counter\n"
            "app_dropped_total{stage=\"capture\"} 1\n"
            "app_dropped_total{stage=\"recording\",reason=\"full\"} 0\n"
            "# HELP app_busy 1 while busy.\n"
            "# TYPE app_busy gauge\n"
            "app_busy 1\n"
            "# HELP app_latency_seconds Latency.\n"
            "# TYPE app_latency_seconds summary\n"
            "app_latency_seconds{quantile=\"0.5\"} 0.25\n"
            "app_latency_seconds{quantile=\"0.99\"} NaN\n"
            "app_latency_seconds_sum 1.5\n"
            "app_latency_seconds_count 7\n"
            "# HELP app_size_bytes Sizes.\n"
            "# TYPE app_size_bytes histogram\n"
            "app_size_bytes_bucket{le=\"+Inf\"} 3\n"
            "app_size_bytes_sum 30\n"
            "app_size_bytes_count 3\n"
            "# HELP app_empty No samples yet.\n"
            "# TYPE app_empty untyped\n");
}

// Label values escape the backslash, the double quote and the line feed. Help texts escape only
// the backslash and the line feed, so "a\"b" becomes a\"b in a label but stays a"b in a help text.
// Tabs, braces, commas and UTF-8 bytes pass through both unchanged.
TEST(TextExposition, EscapesLabelValuesAndHelpTexts) {
  struct Case {
    std::string text;
    std::string label_value;
    std::string help;
  };
  // Each row holds the raw text, its expected label-value escaping and its expected help escaping.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a\"b", "a\\\"b", "a\"b"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\n", "\\\\n", "\\\\n"},  // a backslash before an n is not a line feed
      {"\"\\\n", "\\\"\\\\\\n", "\"\\\\\\n"},
      {"tab\tand {braces}, commas", "tab\tand {braces}, commas", "tab\tand {braces}, commas"},
      {"\xc2\xb5s", "\xc2\xb5s", "\xc2\xb5s"},  // UTF-8 passes through
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeLabelValue(c.text), c.label_value) << c.text;
    EXPECT_EQ(escapeHelp(c.text), c.help) << c.text;
  }
  TextExposition out;
  // The help ends in a quote, a backslash and a line feed. It is written as say "hi"\\\n, followed
  // by the real line feed that ends the comment line.
  out.family("x", MetricType::kGauge, "say \"hi\"\\\n");
  // The label value C:\dir, line feed, "q" must come out as C:\\dir\n\"q\", and the value 1.0 as
  // "1".
  out.sample("x", {{"path", "C:\\dir\n\"q\""}}, 1.0);
  EXPECT_EQ(out.text(), "# HELP x say \"hi\"\\\\\\n\n# TYPE x gauge\nx{path=\"C:\\\\dir\\n\\\"q\\\"\"} 1\n");
}

// Finite numbers must survive a text round trip: std::stod of the written text gives back the same
// double. NaN and the infinities use the spellings NaN, +Inf and -Inf.
TEST(TextExposition, FormatsNumbersSoTheyReadBackExactly) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},          {1.0, "1"},           {-2.5, "-2.5"},         {0.1, "0.1"},
      {1e-5, "1e-05"},     {123456789.0, "123456789"}, {1e21, "1e+21"}, {kNaN, "NaN"},
      {kInf, "+Inf"},      {-kInf, "-Inf"},      {0.000371497, "0.000371497"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(formatValue(value), text);
    // Only finite values are read back; a NaN would never compare equal.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::stod(formatValue(value)), value) << text;
    }
  }
  TextExposition out;
  // The largest uint64 is 2^64 - 1, which a double would round up to 2^64. The counter must keep
  // its integer value, and the whole line is matched between line feeds.
  out.counter("big_total", "Beyond a double's exact integers.", std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(out.text().find("\nbig_total 18446744073709551615\n"), std::string::npos) << out.text();
}

// Each case is a lambda without captures, converted to a plain function pointer. Every case must
// throw std::invalid_argument.
TEST(TextExposition, RefusesWhatTheFormatCannotCarry) {
  struct Case {
    const char* what;
    void (*write)(TextExposition&);
  };
  const Case cases[] = {
      {"empty name", [](TextExposition& o) { o.family("", MetricType::kGauge, "h"); }},
      {"name starting with a digit", [](TextExposition& o) { o.family("1x", MetricType::kGauge, "h"); }},
      {"name with a dash", [](TextExposition& o) { o.family("a-b", MetricType::kGauge, "h"); }},
      {"name with a space", [](TextExposition& o) { o.family("a b", MetricType::kGauge, "h"); }},
      {"family twice",
       [](TextExposition& o) {
         o.family("a", MetricType::kGauge, "h");
         // A second family of the same name is refused, even though its type differs.
         o.family("a", MetricType::kCounter, "h");
       }},
      {"sample before any family", [](TextExposition& o) { o.sample("a", {}, 1.0); }},
      {"sample of another family",
       [](TextExposition& o) {
         o.family("a", MetricType::kGauge, "h");
         // A sample must belong to the family opened last.
         o.sample("b", {}, 1.0);
       }},
      {"_sum of a gauge",
       [](TextExposition& o) {
         o.family("a", MetricType::kGauge, "h");
         // The _sum suffix is accepted for summaries and histograms, but not for a gauge.
         o.sample("a_sum", {}, 1.0);
       }},
      {"_bucket of a summary",
       [](TextExposition& o) {
         o.family("a", MetricType::kSummary, "h");
         // _bucket belongs to histograms, so a summary refuses it.
         o.sample("a_bucket", {}, 1.0);
       }},
      {"label name with a dot",
       [](TextExposition& o) {
         o.family("a", MetricType::kGauge, "h");
         // The first label is valid. The check below shows that none of the sample is written, not
         // even its valid part.
         o.sample("a", {{"ok", "1"}, {"x.y", "1"}}, 1.0);
       }},
      {"reserved label name",
       [](TextExposition& o) {
         o.family("a", MetricType::kGauge, "h");
         o.sample("a", {{"__name__", "1"}}, 1.0);
       }},
      {"empty label name",
       [](TextExposition& o) {
         o.family("a", MetricType::kGauge, "h");
         o.sample("a", {{"", "1"}}, 1.0);
       }},
  };
  for (const Case& c : cases) {
    // A fresh writer for each case, so that earlier output does not mix with the check.
    TextExposition out;
    EXPECT_THROW(c.write(out), std::invalid_argument) << c.what;
    // Nothing of a refused sample is written: only comment lines, if any.
    const std::string& text = out.text();
    // The loop visits the first character of each line: the next start is one past the next line
    // feed, and the loop stops when a start reaches the end of the text. Empty text skips the
    // loop.
    for (std::size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
      EXPECT_EQ(text[line], '#') << c.what << ": " << text;
    }
  }
  TextExposition colons;
  // Colons are accepted in metric names.
  EXPECT_NO_THROW(colons.family("job:rate_5m", MetricType::kGauge, "Recorded rule names have colons."));
}

// The expected values follow nearest rank on the sorted samples, with rank = ceil(q·n) and a floor
// of 1. For one_to_ten, q=0.9 gives rank 9, so 9, and q=0.91 gives ceil(9.1)=10, so 10. For {4,1},
// q=0.5 gives rank 1, so 1, and q=0.51 gives rank 2, so 4. No samples, or a quantile below 0,
// above 1 or NaN, yields NaN.
TEST(WindowQuantiles, NearestRankOverTheSamples) {
  struct Case {
    std::vector<double> samples;
    std::vector<double> quantiles;
    std::vector<double> expected;
  };
  const std::vector<double> one_to_ten = {7, 3, 10, 1, 9, 2, 8, 4, 6, 5};
  const Case cases[] = {
      {{5.0}, {0.0, 0.5, 1.0}, {5.0, 5.0, 5.0}},
      {one_to_ten, {0.0, 0.1, 0.5, 0.9, 0.91, 0.99, 1.0}, {1, 1, 5, 9, 10, 10, 10}},
      {{4.0, 1.0}, {0.5, 0.51}, {1.0, 4.0}},
      {{2.0, 2.0, 2.0}, {0.5}, {2.0}},
      {{}, {0.5, 0.99}, {kNaN, kNaN}},
      {{1.0, 2.0}, {-0.1, 1.5, kNaN}, {kNaN, kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    const auto values = windowQuantiles(c.samples, c.quantiles);
    // One pair is returned for each requested quantile, in request order.
    ASSERT_EQ(values.size(), c.quantiles.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The requested quantile is echoed back; a NaN request can only be matched with std::isnan.
      EXPECT_TRUE(values[i].first == c.quantiles[i] || (std::isnan(values[i].first) && std::isnan(c.quantiles[i])));
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(std::isnan(values[i].second)) << "q=" << c.quantiles[i];
      } else {
        EXPECT_EQ(values[i].second, c.expected[i]) << "q=" << c.quantiles[i];
      }
    }
  }
}

// A document with awkward label values and help texts, read by prometheus_client's parser
// (Debian's python3-prometheus-client), which prints every sample back as JSON.
TEST(TextExposition, ReadBackByThePrometheusParser) {
  // The values cover a quote, a backslash, a line feed, the two characters backslash and n, braces
  // with a comma, a UTF-8 sign and the empty string.
  const std::vector<std::string> values = {"plain", "quote\"inside", "back\\slash", "line\nfeed",
                                           "\\n literal", "{a=\"b\"}, c", "\xc2\xb5s", ""};
  TextExposition out;
  out.family("app_paths_total", MetricType::kCounter, "Help with \\ backslash\nand a second line.");
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The index label keeps every sample distinct, and the sample value is the index itself.
    out.sample("app_paths_total", {{"path", values[i]}, {"index", std::to_string(i)}}, std::uint64_t{i});
  }
  out.summary("app_wait_seconds", "Waits.", SummaryValues{{{0.5, 0.001}, {0.9, kNaN}}, 2.5e-3, 4});
  const std::string path = testing::TempDir() + "exposition.txt";
  {
    // Binary mode writes the bytes unchanged, so each line feed stays a single \n.
    std::ofstream file(path, std::ios::binary);
    file << out.text();
  }
  // The script prints each family's name, type and help, then each of its samples, as JSON lines.
  // sort_keys puts "index" before "path", and each value is given as its Python repr.
  const std::string script =
      "import json, sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as parse\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "for f in parse(text):\n"
      "    print(json.dumps(['F', f.name, f.type, f.documentation]))\n"
      "    for s in f.samples:\n"
      "        print(json.dumps(['S', s.name, s.labels, repr(s.value)], sort_keys=True))\n";
  const auto result = vistar::test::runProcess({SYSTEM_PYTHON3, "-c", script, path});
  // The file is removed before the assertion, so a failure does not leave it behind.
  std::remove(path.c_str());
  ASSERT_EQ(result.exit_code, 0) << result.err;

  // The parser names the counter family without its _total suffix, while the samples keep it. The
  // help comes back unescaped, and json.dumps then escapes it again.
  std::string expected =
      "[\"F\", \"app_paths\", \"counter\", \"Help with \\\\ backslash\\nand a second line.\"]\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The same JSON escaping the script's json.dumps applies.
    std::string json_value;
    // This reproduces json.dumps for these values: a backslash goes before every quote and
    // backslash, and a line feed becomes \n.
    for (const char c : values[i]) {
      if (c == '"' || c == '\\') json_value += '\\';
      json_value += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    const std::string unicode = json_value == "\xc2\xb5s" ? "\\u00b5s" : json_value;
    // The repr of a float counter value keeps one decimal, so sample 3 reads "3.0".
    expected += "[\"S\", \"app_paths_total\", {\"index\": \"" + std::to_string(i) + "\", \"path\": \"" + unicode +
                "\"}, \"" + std::to_string(i) + ".0\"]\n";
  }
  // The summary reads back as a NaN quantile printed as nan, the sum 2.5e-3 as 0.0025 and the
  // count 4 as 4.0.
  expected +=
      "[\"F\", \"app_wait_seconds\", \"summary\", \"Waits.\"]\n"
      "[\"S\", \"app_wait_seconds\", {\"quantile\": \"0.5\"}, \"0.001\"]\n"
      "[\"S\", \"app_wait_seconds\", {\"quantile\": \"0.9\"}, \"nan\"]\n"
      "[\"S\", \"app_wait_seconds_sum\", {}, \"0.0025\"]\n"
      "[\"S\", \"app_wait_seconds_count\", {}, \"4.0\"]\n";
  EXPECT_EQ(result.out, expected);
}

}  // namespace
