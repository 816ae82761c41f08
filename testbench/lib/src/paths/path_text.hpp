#pragma once
// The checks a client-given path passes before anything is looked up: no NUL or other
// control character (a NUL would cut the path short at the system call), at most
// 4096 bytes, no component above 255 bytes.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vistar::server {

inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxNameBytes = 255;

enum class PathTextFault { Invalid, TooLong };

// What is wrong with `path`, or nothing.
std::optional<PathTextFault> pathTextFault(std::string_view path);

// True when a component of `path` is "..".
bool hasParentComponent(std::string_view path);

// The answer's message for a fault: "Invalid path" or "Path too long".
const char* pathTextMessage(PathTextFault fault);

}  // namespace vistar::server
