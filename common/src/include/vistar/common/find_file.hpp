#pragma once

#include <string>

namespace vistar::common {

// The path of an existing file named `name`, or "" when there is none.
// An absolute name is taken as it is. A relative name is looked for in each
// ':'-separated entry of `path` (an entry that is a file stands for its directory),
// then relative to the working directory.
std::string FindFile(const std::string& name, const std::string& path);

}  // namespace vistar::common
