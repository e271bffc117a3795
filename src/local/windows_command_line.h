#pragma once

// Windows passes a child one command line, not a list of arguments; the child's
// C runtime splits it again, and cmd.exe, which runs batch files, has rules of
// its own. Kept apart from the process code so that the quoting can be checked
// on every platform.

#include <string>
#include <vector>

#include "base/result.h"

namespace dz::local {

// Joins `program` and `args` into a command line that the Microsoft C runtime
// (CommandLineToArgvW and the CRT's own parser) splits back into exactly these
// strings: spaces, tabs, quotes and backslashes before a quote survive.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// Whether Windows would run `path` through cmd.exe: its name ends in .bat or
// .cmd, in any case, as Windows sees it (trailing dots and spaces dropped).
bool IsBatchFile(const std::string& path);

// The command line for cmd.exe that runs the batch file `script` with `args`,
// each reaching the script as one argument and none of them read as a command:
// cmd.exe /d /v:off /s /c ""<script>" <args>". Arguments holding a space or a
// character cmd.exe splits or acts on (& | < > ^ ( ) , ; =) are quoted, which
// keeps them whole also when the script passes them on with %*. Fails for a
// quote, a percent sign or a control character other than the tab in `script`
// or `args`: cmd.exe reads those even inside quotes.
Result<std::string> BatchCommandLine(const std::string& script,
                                     const std::vector<std::string>& args);

}  // namespace dz::local
