#pragma once
// Bit-coded pixel and value types with their names.

#include <cstdint>
#include <optional>
#include <string>

namespace nubra::fnd::datatype {

enum DataType : std::uint32_t {
  Array = 1,
  Invalid = 16,
  Char = 32,
  Byte = 64,
  Bool = 128,
  Int16 = 256,
  UInt16 = 512,
  Int32 = 1024,
  UInt32 = 2048,
  Int64 = 4096,
  UInt64 = 8192,
  Float = 0x10000,
  Double = 0x20000,
  Complex = 0x80000,
  String = Char | Array,           // 33
  ComplexFloat = Complex | Float,  // 0x90000
  ComplexDouble = Complex | Double,
  Unspecified = 1u << 20,
  Bitmask = 1u << 21,
};

}  // namespace nubra::fnd::datatype

namespace nubra::fnd {

using datatype::DataType;

// The type's name ("UInt16", "ComplexFloat", ...), or "Invalid" for an unknown value.
std::string GetDataTypeStr2(DataType type);

// The type named `name`, compared without regard to case; nothing for an unknown name.
std::optional<DataType> GetDataTypeFromStr(const std::string& name);

}  // namespace nubra::fnd
