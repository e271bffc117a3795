#include "cli/console.h"

namespace dz::cli {

// The terminal takes the program's UTF-8 as it is, and argv arrives as typed.
std::vector<std::string> TakeCommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace dz::cli
