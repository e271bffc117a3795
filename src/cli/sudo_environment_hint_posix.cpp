/*
 * Prints the hint if this process's effective user and environment call for it.
 */
#include <unistd.h>

#include <cstdlib>

#include "base/logger.h"
#include "cli/sudo_environment_hint.h"

namespace dz::cli {

void PrintSudoEnvironmentHint() {
  const EnvironmentReader process_env = [](std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value != nullptr ? value : "");
  };
  if (auto hint = SudoEnvironmentHint(::geteuid() == 0, process_env)) stdlog::Println(*hint);
}

}  // namespace dz::cli
