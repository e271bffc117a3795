#pragma once

#include <sys/types.h>

#include <string>

namespace dz::test {

// The arguments of process `pid` as other users of the machine see them (what
// the process holds now, not what it was started with), each followed by a
// NUL; empty when they cannot be read. Linux reads /proc
// (process_arguments_linux.cpp), macOS asks the kernel
// (process_arguments_macos.cpp).
std::string ProcessArguments(pid_t pid);

}  // namespace dz::test
