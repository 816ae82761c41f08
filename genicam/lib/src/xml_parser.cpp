#include "vistar/genicam/xml_parser.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include <pugixml.hpp>

#include "nubra/fnd/log.hpp"
#include "node_reader.hpp"
#include "node_writer.hpp"

namespace vistar::genicam {

namespace {

// Root attributes of a written description, in the order they are written.
constexpr const char* kRootAttributes[][2] = {
    {"ModelName", "VistarEmulator"},
    {"VendorName", "Qor"},
    {"StandardNameSpace", "None"},
    {"SchemaMajorVersion", "1"},
    {"SchemaMinorVersion", "1"},
    {"SchemaSubMinorVersion", "0"},
    {"MajorVersion", "1"},
    {"MinorVersion", "0"},
    {"SubMinorVersion", "0"},
    {"xmlns", "http://www.genicam.org/GenApi/Version_1_1"},
};

// pugixml's defaults, with an element's first text kept in the element itself instead
// of a child node of its own: about half as many nodes to build and walk. An element's
// child_value() is the same text either way.
constexpr unsigned int kReadFlags = pugi::parse_default | pugi::parse_embed_pcdata;

// The file's bytes, or nothing when it cannot be opened or read (a directory, for
// example, opens but fails on reading).
std::optional<std::string> readWholeFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, count);
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

}  // namespace

NodeMap XmlParser::parse(const std::string& xml) {
  pugi::xml_document document;
  const pugi::xml_parse_result result = document.load_string(xml.c_str(), kReadFlags);
  if (!result) {
    LOG_ERROR("Failed to parse GenICam XML: {}", result.description());
    return {};
  }
  const pugi::xml_node root = document.child("RegisterDescription");
  if (!root) {
    LOG_ERROR("GenICam XML has no <RegisterDescription> root element");
    return {};
  }
  NodeMap nodes;
  detail::readNodes(root, nodes);
  LOG_DEBUG("Parsed {} GenICam nodes from XML", nodes.size());
  return nodes;
}

NodeMap XmlParser::parseFile(const std::string& path) {
  std::optional<std::string> text = readWholeFile(path);
  if (!text) {
    LOG_ERROR("Failed to open GenICam XML file: {}", path);
    return {};
  }
  return parse(*text);
}

std::string XmlParser::serialize(const NodeMap& nodes) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("utf-8");

  pugi::xml_node root = document.append_child("RegisterDescription");
  for (const auto& [name, value] : kRootAttributes) root.append_attribute(name).set_value(value);
  detail::writeNodes(nodes, root);

  std::ostringstream out;
  document.save(out, "  ", pugi::format_indent, pugi::encoding_auto);
  return out.str();
}

}  // namespace vistar::genicam
