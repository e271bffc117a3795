#include <fstream>
#include <iterator>

#include "process_arguments.h"

namespace dz::test {

std::string ProcessArguments(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dz::test
