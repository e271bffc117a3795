#include <csignal>

#include "cli/console.h"

namespace dz::cli {

// The terminal takes the program's UTF-8 as it is, and argv arrives as typed.
// A pipe whose reader has gone (`| tee` ended by the same Ctrl+C, a `| less`
// quit) must not kill a run that still has a session to delete and a socket
// to put back: such a write fails, and logging there stops.
std::vector<std::string> TakeCommandLine(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace dz::cli
