#pragma once

// Windows passes a child one command line, not a list of arguments; the child's
// C runtime splits it again. Kept apart from the process code so that the
// quoting can be checked on every platform.

#include <string>
#include <vector>

namespace dz::local {

// Joins `program` and `args` into a command line that the Microsoft C runtime
// (CommandLineToArgvW and the CRT's own parser) splits back into exactly these
// strings: spaces, tabs, quotes and backslashes before a quote survive.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace dz::local
