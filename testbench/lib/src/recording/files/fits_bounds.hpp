#pragma once
// What the current HDU's header declares, checked against the bytes really in the file
// before anything is allocated or read for it: a small file declaring a huge image or
// table costs what its bytes cost, not what its header claims.

#include <cstdint>
#include <optional>

#include "recording/files/fits_input.hpp"

namespace vistar::server {

inline constexpr const char* kTruncatedFile = "File is truncated or corrupt";

// The bytes the data of the current HDU occupies (image: every axis times the pixel
// size; table: rows times the row width, plus its heap); nothing when the sizes cannot
// be read or their product overflows.
std::optional<std::int64_t> declaredDataBytes(const FitsInput& file);

// True when the current HDU's data lies wholly inside the file.
bool dataInFile(const FitsInput& file);

}  // namespace vistar::server
