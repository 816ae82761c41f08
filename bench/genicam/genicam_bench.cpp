// Reading and writing a GenICam description of 10,000 nodes, next to pugixml's own
// load time for the same text (the floor any reader built on it can reach).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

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

// Loads the text as the reader does and visits what it reads of every element (its name;
// a feature's or an entry's "Name" attribute, a field's text) without building anything:
// the floor of any reader that walks pugixml's tree. Returns a sum of the first
// characters, so the walk is not optimised away.
std::size_t loadAndWalk() {
  pugi::xml_document document;
  document.load_string(text().c_str(), pugi::parse_default | pugi::parse_embed_pcdata);
  std::size_t sum = 0;
  std::vector<pugi::xml_node> pending{document.child("RegisterDescription").first_child()};
  while (!pending.empty()) {
    pugi::xml_node node = pending.back();
    pending.pop_back();
    for (; node; node = node.next_sibling()) {
      sum += static_cast<unsigned char>(node.name()[0]);
      if (const pugi::xml_node child = node.first_child()) {  // a feature or an entry: its name
        sum += static_cast<unsigned char>(node.attribute("Name").value()[0]);
        pending.push_back(child);
      } else {  // a field: its text
        sum += static_cast<unsigned char>(node.child_value()[0]);
      }
    }
  }
  return sum;
}

// The two above side by side: each iteration loads the text with pugixml, then parses it
// (destroying the result, as a caller does), each timed in CPU time. The best of each
// over all iterations is reported with their ratio, so that a burst of other work on
// the machine inflates neither figure. Beside them, the parts of the parse that do not
// depend on how the reader builds its nodes: loading and walking the tree (above), and
// destroying a parsed map.
void BM_GenicamParseVsPugixml(benchmark::State& state) {
  double best_load = std::numeric_limits<double>::infinity();
  double best_parse = std::numeric_limits<double>::infinity();
  double best_walk = std::numeric_limits<double>::infinity();
  double best_destroy = std::numeric_limits<double>::infinity();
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
    benchmark::DoNotOptimize(loadAndWalk());
    const double walked = threadCpuMs();
    auto kept = std::make_unique<NodeMap>(XmlParser::parse(text()));
    const double before_destroy = threadCpuMs();
    kept.reset();
    const double destroyed = threadCpuMs();
    best_load = std::min(best_load, loaded - start);
    best_parse = std::min(best_parse, parsed - loaded);
    best_walk = std::min(best_walk, walked - parsed);
    best_destroy = std::min(best_destroy, destroyed - before_destroy);
  }
  state.counters["pugixml_ms"] = best_load;
  state.counters["parse_ms"] = best_parse;
  state.counters["parse_per_pugixml"] = best_parse / best_load;
  state.counters["load_walk_ms"] = best_walk;
  state.counters["destroy_ms"] = best_destroy;
  state.counters["floor_per_pugixml"] = (best_walk + best_destroy) / best_load;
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
