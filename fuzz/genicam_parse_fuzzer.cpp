// Fuzzes the GenICam XML reader with arbitrary text. Besides crashes and memory
// errors it checks that whatever the reader accepts, the writer writes and the reader
// reads back with the same names, types and numbers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nubra/fnd/logger.hpp"
#include "vistar/genicam/xml_parser.hpp"

namespace {

using namespace vistar::genicam;

// Drops every line; LLVMFuzzerInitialize installs it with level kOff.
class SilentLogger : public nubra::fnd::Logger {
 public:
  void Write(int, const std::string&) override {}
  void Write(const std::string&) override {}
};

// Equal when both are NaN or the bits match; the bit test tells 0.0 from -0.0, which == would not.
bool sameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The fields that survive writing and reading unchanged.
bool sameWrittenFields(const Node& a, const Node& b) {
  // Equal indices mean the same alternative, so the std::get calls below cannot throw.
  if (a.index() != b.index() || getNodeType(a) != getNodeType(b)) return false;
  if (auto* x = std::get_if<IntegerNode>(&a)) {
    const auto& y = std::get<IntegerNode>(b);
    return x->value == y.value && x->min == y.min && x->max == y.max && x->inc == y.inc;
  }
  if (auto* x = std::get_if<FloatNode>(&a)) {
    const auto& y = std::get<FloatNode>(b);
    return sameDouble(x->value, y.value) && sameDouble(x->min, y.min) && sameDouble(x->max, y.max);
  }
  if (auto* x = std::get_if<BooleanNode>(&a)) return x->value == std::get<BooleanNode>(b).value;
  if (auto* x = std::get_if<EnumerationNode>(&a)) {
    const auto& y = std::get<EnumerationNode>(b);
    // Compares the entry list, duplicates included, and the name-to-number map, not the current
    // entry.
    return x->entries == y.entries && x->entryValues == y.entryValues;
  }
  if (auto* x = std::get_if<CategoryNode>(&a)) {
    // Only the number of features is compared.
    return x->features.size() == std::get<CategoryNode>(b).features.size();
  }
  // String and command nodes pass on their type alone; their values are not compared.
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto logger = std::make_unique<SilentLogger>();
  logger->level = nubra::fnd::kOff;
  nubra::fnd::InstallLogger(std::move(logger));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const NodeMap nodes = XmlParser::parse(text);
  // Text the reader refuses gives an empty map and ends the run.
  if (nodes.empty()) return 0;

  // The written text must read back with the same number of nodes.
  const NodeMap again = XmlParser::parse(XmlParser::serialize(nodes));
  if (again.size() != nodes.size()) std::abort();
  // Both maps are ordered by name, so stepping them together pairs nodes of the same key; each
  // node's own name must equal that key.
  auto read = again.begin();
  for (const auto& [name, node] : nodes) {
    if (read->first != name || getNodeName(read->second) != name) std::abort();
    if (!sameWrittenFields(node, read->second)) std::abort();
    ++read;
  }
  return 0;
}
