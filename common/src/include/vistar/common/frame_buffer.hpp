#pragma once
// A non-owning view of the memory an adapter writes one frame into.

#include <cstddef>

namespace vistar::common {

struct FrameBufferView {
  unsigned char* data = nullptr;  // first byte of the buffer
  std::size_t size = 0;           // bytes available at `data`
};

}  // namespace vistar::common
