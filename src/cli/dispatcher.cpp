#include "cli/dispatcher.h"

#include <cstdio>

namespace dz::cli {

int Main(int, char**) {
  std::fputs("not built yet\n", stderr);
  return 1;
}

}  // namespace dz::cli
