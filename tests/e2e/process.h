#pragma once

// Child processes for end-to-end tests: start a program with arguments and
// environment, watch its output, signal it and wait for it with time limits.
// A child still running when its Process is destroyed is killed by its pid.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace dz::test {

// How a child's standard output or standard error is kept.
enum class Capture {
  kMemory,   // collected in memory, readable while the child runs
  kInherit,  // shared with the test program
  kDiscard,  // /dev/null
  kFile,     // written to the file named in ProcessOptions (created or truncated)
};

struct ProcessOptions {
  std::string program;            // path of the executable; PATH is not searched
  std::vector<std::string> args;  // arguments after argv[0]
  std::vector<std::pair<std::string, std::string>>
      setenv;                         // added to or replacing the test's environment
  std::vector<std::string> unsetenv;  // removed from it
  Capture out = Capture::kMemory;
  Capture err = Capture::kMemory;
  std::string out_file;  // for Capture::kFile
  std::string err_file;  // for Capture::kFile
};

// How a child ended.
struct ExitInfo {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = 0;         // exit status when exited
  int signal = 0;       // the signal otherwise

  bool ExitedWith(int status) const { return exited && code == status; }
};

// Collected output of one stream; filled by a reader thread.
class OutputBuffer {
 public:
  void Append(std::string_view bytes);
  void Close();
  // Returns the next unread line without its line end, or nothing when no
  // complete line came before the deadline or the stream ended.
  std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline);
  // True once `needle` occurs in all output so far; false at the deadline.
  bool WaitFor(std::string_view needle, std::chrono::steady_clock::time_point deadline);
  // True once the stream has ended; false at the deadline.
  bool WaitClosed(std::chrono::steady_clock::time_point deadline);
  // Everything collected so far.
  std::string Text();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
  size_t read_ = 0;
  bool closed_ = false;
};

class Process {
 public:
  // Starts the program; the error names the program and the failed step.
  static Result<std::unique_ptr<Process>> Start(const ProcessOptions& options);

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills the child with SIGKILL if it still runs and reaps it.
  ~Process();

  pid_t Pid() const { return pid_; }

  // Sends `sig` to the child unless it has been reaped; false if sending failed.
  bool Signal(int sig);

  // Waits for the child to end; nothing when it still runs at the end of `timeout`.
  std::optional<ExitInfo> Wait(std::chrono::milliseconds timeout);

  // Next line of standard output, waiting at most `timeout` for it.
  std::optional<std::string> ReadStdoutLine(std::chrono::milliseconds timeout);
  // Next line of standard error, waiting at most `timeout` for it.
  std::optional<std::string> ReadStderrLine(std::chrono::milliseconds timeout);
  // True once standard output contains `needle`; waits at most `timeout`.
  bool WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout);
  // True once standard error contains `needle`; waits at most `timeout`.
  bool WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout);
  // Stops reading the child's output and closes the pipes' read ends, as a
  // reader that exits does: the child's next write to them fails. What was
  // read until then stays readable.
  void StopReadingOutput() { StopReaders(); }
  // All standard output collected so far.
  std::string Stdout() { return out_.Text(); }
  // All standard error collected so far.
  std::string Stderr() { return err_.Text(); }

 private:
  Process() = default;
  void StartReader(int fd, OutputBuffer& buffer);
  void StopReaders();

  pid_t pid_ = -1;
  std::optional<ExitInfo> exit_;
  OutputBuffer out_;
  OutputBuffer err_;
  int stop_fds_[2] = {-1, -1};  // a byte written here ends the reader threads
  std::vector<std::thread> readers_;
};

}  // namespace dz::test
