// Reading and writing a GenICam description of 10,000 nodes, next to pugixml's own
// load time for the same text (the floor any reader built on it can reach).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>

#include <pugixml.hpp>

#include "vistar/genicam/xml_parser.hpp"

namespace {

using namespace vistar::genicam;

constexpr int kNodeCount = 10000;

// A description with every node type in equal shares.
NodeMap makeNodes() {
  NodeMap nodes;
  for (int i = 0; i < kNodeCount; ++i) {
    const std::string name = "Feature" + std::to_string(i);
    Node node;
    switch (i % 7) {
      case 0: {
        IntegerNode n;
        n.value = i;
        n.min = -i;
        n.max = 1000000 + i;
        n.inc = 2;
        n.unit = "px";
        node = n;
        break;
      }
      case 1: {
        FloatNode n;
        n.value = i * 0.1;
        n.max = 1e6 / (i + 1);
        n.unit = "us";
        node = n;
        break;
      }
      case 2: {
        BooleanNode n;
        n.value = i % 2 == 0;
        node = n;
        break;
      }
      case 3: {
        StringNode n;
        n.value = "Text value of feature " + std::to_string(i);
        node = n;
        break;
      }
      case 4: {
        EnumerationNode n;
        for (int e = 0; e < 4; ++e) {
          const std::string entry = "Entry" + std::to_string(e);
          n.entries.push_back(entry);
          n.entryValues[entry] = e;
        }
        n.value = "Entry2";
        node = n;
        break;
      }
      case 5:
        node = CommandNode();
        break;
      default: {
        CategoryNode n;
        for (int f = 1; f <= 4; ++f) n.features.push_back("Feature" + std::to_string(i - f));
        node = n;
        break;
      }
    }
    std::visit(
        [&](NodeBase& base) {
          base.name = name;
          base.description = "Description of " + name;
        },
        node);
    nodes.emplace(name, std::move(node));
  }
  return nodes;
}

const NodeMap& nodes() {
  static const NodeMap kNodes = makeNodes();
  return kNodes;
}

const std::string& text() {
  static const std::string kText = XmlParser::serialize(nodes());
  return kText;
}

void setCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kNodeCount);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
}

void BM_GenicamParse(benchmark::State& state) {
  for (auto _ : state) {
    NodeMap parsed = XmlParser::parse(text());
    if (parsed.size() != kNodeCount) state.SkipWithError("wrong node count");
    benchmark::DoNotOptimize(parsed);
  }
  setCounters(state);
}
BENCHMARK(BM_GenicamParse)->Unit(benchmark::kMillisecond);

void BM_PugixmlLoadOnly(benchmark::State& state) {
  for (auto _ : state) {
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_string(text().c_str(), pugi::parse_default);
    if (!result) state.SkipWithError("pugixml failed");
    benchmark::DoNotOptimize(document);
  }
  setCounters(state);
}
BENCHMARK(BM_PugixmlLoadOnly)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread in milliseconds.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The two above side by side: each iteration loads the text with pugixml, then parses it
// (destroying the result, as a caller does), each timed in CPU time. The best of each
// over all iterations is reported with their ratio, so that a burst of other work on
// the machine inflates neither figure.
void BM_GenicamParseVsPugixml(benchmark::State& state) {
  double best_load = std::numeric_limits<double>::infinity();
  double best_parse = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const double start = threadCpuMs();
    {
      pugi::xml_document document;
      if (!document.load_string(text().c_str(), pugi::parse_default)) state.SkipWithError("pugixml failed");
      benchmark::DoNotOptimize(document);
    }
    const double loaded = threadCpuMs();
    {
      NodeMap parsed = XmlParser::parse(text());
      if (parsed.size() != kNodeCount) state.SkipWithError("wrong node count");
      benchmark::DoNotOptimize(parsed);
    }
    const double parsed = threadCpuMs();
    best_load = std::min(best_load, loaded - start);
    best_parse = std::min(best_parse, parsed - loaded);
  }
  state.counters["pugixml_ms"] = best_load;
  state.counters["parse_ms"] = best_parse;
  state.counters["parse_per_pugixml"] = best_parse / best_load;
}
BENCHMARK(BM_GenicamParseVsPugixml)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GenicamSerialize(benchmark::State& state) {
  for (auto _ : state) {
    std::string written = XmlParser::serialize(nodes());
    benchmark::DoNotOptimize(written);
  }
  setCounters(state);
}
BENCHMARK(BM_GenicamSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
