#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace dz::cli {

// The sub-commands the dispatcher routes to.
struct Commands {
  // android (wantIOS false) and ios (wantIOS true) with the arguments after the name.
  std::function<Status(const std::vector<std::string>& args, bool wantIOS)> bridge;
  // Puts the system's usbmux socket back; writes its own log lines.
  std::function<Status()> restore;
  // After a failed ios run: puts back the socket only if that run moved it.
  std::function<Status()> restore_after_run;
};

// Top-level options, version request and sub-command routing for the
// arguments after the program name. Writes to `out` and `err`; returns the
// exit status.
int Dispatch(const std::vector<std::string>& args, const Commands& commands,
             std::FILE* out = stdout, std::FILE* err = stderr);

// The program's entry point: seeds the pseudo-random generator from the clock
// and dispatches argv. Returns the exit status.
int Main(int argc, char** argv, const Commands& commands);

}  // namespace dz::cli
