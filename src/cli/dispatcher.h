#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "local/device_kind.h"

namespace dz::cli {

// The sub-commands the dispatcher routes to.
struct Commands {
  // A device kind's command (local::FindDeviceKind) with the arguments after the name.
  std::function<Status(const std::vector<std::string>& args, const local::DeviceKind& kind)> bridge;
  // Puts the system's usbmux socket back; writes its own log lines.
  std::function<Status()> restore;
  // After a failed run of a kind that changes the machine: puts back only what
  // that run changed.
  std::function<Status(const local::DeviceKind& kind)> restore_after_run;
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
