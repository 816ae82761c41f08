/*
 * Checks that each DataType value and its name convert both ways, and pins a few numeric values of
 * the encoding.
 */
#include <gtest/gtest.h>

#include "nubra/fnd/data_type.hpp"

using namespace nubra::fnd;

TEST(DataType, ValuesAndNames) {
  const std::pair<DataType, const char*> table[] = {
      {datatype::Array, "Array"},           {datatype::Invalid, "Invalid"},
      {datatype::Char, "Char"},             {datatype::Byte, "Byte"},
      {datatype::Bool, "Bool"},             {datatype::Int16, "Int16"},
      {datatype::UInt16, "UInt16"},         {datatype::Int32, "Int32"},
      {datatype::UInt32, "UInt32"},         {datatype::Int64, "Int64"},
      {datatype::UInt64, "UInt64"},         {datatype::Float, "Float"},
      {datatype::Double, "Double"},         {datatype::Complex, "Complex"},
      {datatype::String, "String"},         {datatype::ComplexFloat, "ComplexFloat"},
      {datatype::ComplexDouble, "ComplexDouble"}, {datatype::Bitmask, "Bitmask"},
      {datatype::Unspecified, "Unspecified"},
  };
  // Each pair must round-trip: value to name, and name back to the same value.
  for (const auto& [type, name] : table) {
    EXPECT_EQ(GetDataTypeStr2(type), name);
    ASSERT_TRUE(GetDataTypeFromStr(name).has_value()) << name;
    EXPECT_EQ(*GetDataTypeFromStr(name), type);
  }
  // These fix the numeric encoding, for example ComplexFloat at 0x90000 and Unspecified at 2^20,
  // so any renumbering of the constants fails here.
  EXPECT_EQ(datatype::String, 33u);
  EXPECT_EQ(datatype::ComplexFloat, 0x90000u);
  EXPECT_EQ(datatype::Unspecified, 1048576u);
  EXPECT_EQ(datatype::Bitmask, 2097152u);
}

TEST(DataType, UnknownValuesAndNames) {
  // A value with no name, such as 3, gives "Invalid"; lookup by name accepts lower case, while a
  // pixel format name is not a type.
  EXPECT_EQ(GetDataTypeStr2(static_cast<DataType>(3)), "Invalid");
  EXPECT_EQ(*GetDataTypeFromStr("uint16"), datatype::UInt16);
  EXPECT_FALSE(GetDataTypeFromStr("Mono16").has_value());
}
