#pragma once

// sudo resets the environment (env_reset in the stock sudoers of macOS and
// Debian), so a key, proxy or trust setting exported in the user's shell never
// reaches `sudo dazezar-uzazudovorod ios`. When that has visibly happened, one
// line says how to pass them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dz::cli {

// Reads an environment variable: its value, or "" when unset.
using EnvironmentReader = std::function<std::string(std::string_view name)>;

// The hint for a process that runs as root (`effective_root`) under sudo
// (SUDO_UID set) while none of the variables the program reads is set;
// nothing otherwise, since then either sudo was not involved or the
// environment was passed on.
std::optional<std::string> SudoEnvironmentHint(bool effective_root, const EnvironmentReader& env);

// Prints SudoEnvironmentHint's line, if any, for this process.
void PrintSudoEnvironmentHint();

}  // namespace dz::cli
