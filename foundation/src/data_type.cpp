/*
 * Translates DataType values to their names and back. Two bimaps hold the same entries: one with
 * the canonical spelling for value-to-name lookups, one with upper-cased names for
 * case-insensitive name-to-value lookups. Both live in function-local statics, so they are built
 * on first call.
 */
#include "nubra/fnd/data_type.hpp"

#include <algorithm>
#include <cctype>

#include <boost/assign/list_of.hpp>
#include <boost/bimap.hpp>

namespace nubra::fnd {
namespace {

using NameTable = boost::bimap<DataType, std::string>;

std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Built once, at start-up of every program that links this library.
const NameTable& names() {
  using namespace datatype;
  static const NameTable table = boost::assign::list_of<NameTable::relation>
      (Array, "Array")(Invalid, "Invalid")(Char, "Char")(Byte, "Byte")(Bool, "Bool")
      (Int16, "Int16")(UInt16, "UInt16")(Int32, "Int32")(UInt32, "UInt32")
      (Int64, "Int64")(UInt64, "UInt64")(Float, "Float")(Double, "Double")
      (Complex, "Complex")(String, "String")(ComplexFloat, "ComplexFloat")
      (ComplexDouble, "ComplexDouble")(Bitmask, "Bitmask")(Unspecified, "Unspecified");
  return table;
}

// The same entries under upper-case names, for case-insensitive look-ups.
const NameTable& upperCaseNames() {
  static const NameTable table = [] {
    NameTable t;
    // Upper-casing keeps every name distinct here, so no entry is lost from the bimap's unique
    // right side.
    for (const auto& entry : names().left) t.insert({entry.first, upperCase(entry.second)});
    return t;
  }();
  return table;
}

// Calling both builders during static initialisation means later lookups never pay for
// construction.
[[maybe_unused]] const bool kTablesBuilt = (names(), upperCaseNames(), true);

}  // namespace

std::string GetDataTypeStr2(DataType type) {
  const auto& by_type = names().left;
  auto it = by_type.find(type);
  // An unknown value gets the same text as Invalid itself.
  return it == by_type.end() ? "Invalid" : it->second;
}

std::optional<DataType> GetDataTypeFromStr(const std::string& name) {
  const auto& by_name = upperCaseNames().right;
  // The query is upper-cased too, so "uint16" becomes "UINT16" and finds UInt16.
  auto it = by_name.find(upperCase(name));
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

}  // namespace nubra::fnd
