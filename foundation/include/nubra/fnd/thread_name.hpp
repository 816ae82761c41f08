#pragma once

#include <string>

namespace nubra::fnd {

// The calling thread's name as the system reports it.
std::string ThreadName();

// Names the calling thread (the system keeps at most 15 characters).
void SetThreadName(const std::string& name);

}  // namespace nubra::fnd
