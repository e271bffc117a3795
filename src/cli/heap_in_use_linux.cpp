#include <malloc.h>

#include "cli/heap_in_use.h"

namespace dz::cli {

std::int64_t LiveHeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

}  // namespace dz::cli
