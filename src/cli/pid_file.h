#pragma once

// The pid file of a run started with --pid. Creating a file safely differs by
// platform (pid_file_posix.cpp, pid_file_windows.cpp).

#include <string>

namespace dz::cli {

inline constexpr const char* kPidFileName = "dazezar-uzazudovorod.pid";

// Names of the pid's new file tried before giving up: another may be taken
// only by someone who raced us for it.
inline constexpr int kPidTempAttempts = 16;

// Writes the process id to dazezar-uzazudovorod.pid in the working directory,
// or ends the process with the system's error text: "<op> <name>: <text>".
void generatePidFile();

// The system's text for an errno value in the lower-case form used by error
// messages ("no such file or directory").
std::string SystemErrorText(int err);

// `text` with its first letter in lower case, as error messages have it.
std::string LowerCaseStart(std::string text);

}  // namespace dz::cli
