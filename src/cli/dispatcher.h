#pragma once

namespace dz::cli {

// The program's entry point: top-level options, version request and sub-command routing.
// Returns the exit status when it does not end the process itself.
int Main(int argc, char** argv);

}  // namespace dz::cli
