#pragma once

// The program's side of the console: the command line it was given and the
// streams it writes. Windows hands both over differently (console_posix.cpp,
// console_windows.cpp).

#include <string>
#include <vector>

namespace dz::cli {

// Sets the standard streams up so that the bytes written are the bytes shown,
// and so that a reader that has gone (a closed pipe) fails the write instead
// of ending the process, and returns the arguments after the program name, in
// UTF-8.
std::vector<std::string> TakeCommandLine(int argc, char** argv);

}  // namespace dz::cli
