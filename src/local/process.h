#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace dz::local {

// Which output streams of a child process are captured.
enum class CaptureOutput { kStdout, kStdoutAndStderr };

// What a finished child process left behind.
struct ProcessResult {
  // Fails when the program cannot be started or ends with a non-zero status or a signal.
  Status status;
  std::string output;
};

// Runs `program` (searched along PATH unless it names a folder) with `args` and
// no shell, waits for it and returns its captured output. Blocks: call it off
// the loop thread. Each platform has its own file (process_posix.cpp,
// process_windows.cpp).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         CaptureOutput capture);

// Finds the executable `name` along PATH, as a shell would but skipping empty
// and relative entries (on Windows also trying the name with ".exe"); a name
// that names a folder is checked as it is. Fails with
// exec: "<name>": executable file not found in $PATH (%PATH% on Windows).
Result<std::string> LookPath(const std::string& name);

}  // namespace dz::local
