// Fuzzes the GET handler text built from a path and a query string: no crash, the path
// comes first, and decoding never makes a text longer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/query_text.hpp"

using namespace vistar::server::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string path = split == std::string::npos ? "/image" : input.substr(0, split);
  const std::string query = split == std::string::npos ? input : input.substr(split + 1);
  if (query.find('\0') != std::string::npos) return 0;  // a C string ends there
  const std::string text = getHandlerText(path, query.c_str());
  if (text.compare(0, path.size(), path) != 0) std::abort();
  if (urlDecode(query).size() > query.size()) std::abort();
  getHandlerText(path, nullptr);
  return 0;
}
