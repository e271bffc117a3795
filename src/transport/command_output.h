#pragma once

// Runs one of the system's own tools and takes what it prints: how the macOS
// build reads settings that only those tools show (command_output_macos.cpp).

#include <optional>
#include <string>
#include <vector>

namespace dz {

// The standard output of `argv` (argv[0] an absolute path, run without a
// shell, with no descriptor of ours but the output pipe and its standard
// error on /dev/null), or nothing when it cannot start or ends other than
// with status 0.
std::optional<std::string> CommandOutput(const std::vector<std::string>& argv);

}  // namespace dz
