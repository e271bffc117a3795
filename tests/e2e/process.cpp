#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "support/close_on_exec_posix.h"

extern char** environ;

namespace dz::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kReadChunkBytes = 64 * 1024;
constexpr auto kReapPollStep = 5ms;     // between two looks at a child that has not ended
constexpr auto kOutputDrainLimit = 1s;  // for the readers to reach end of output after an exit
constexpr auto kKillReapLimit = 10s;    // for a SIGKILLed child to be reaped

ExitInfo DecodeStatus(int status) {
  ExitInfo info;
  if (WIFEXITED(status)) {
    info.exited = true;
    info.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    info.signal = WTERMSIG(status);
  }
  return info;
}

// The test's environment with the changes of `options` applied, as NAME=VALUE.
std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  auto replaced = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& [n, v] : options.setenv) {
      if (n == name) return true;
    }
    return std::find(options.unsetenv.begin(), options.unsetenv.end(), name) !=
           options.unsetenv.end();
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.setenv) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The two ends of a pipe that carries one output stream of the child.
struct StreamPipe {
  int read = -1;   // kept by the test
  int write = -1;  // becomes the child's stream; closed here after the spawn

  void CloseBoth() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
    read = write = -1;
  }
};

constexpr mode_t kOutputFileMode = 0644;

// Sets up stream `target` (1 or 2) of the child for `capture`; `file` is the
// path for Capture::kFile.
Result<StreamPipe> PlanStream(Capture capture, const std::string& file, int target,
                              posix_spawn_file_actions_t& actions) {
  switch (capture) {
    case Capture::kInherit:
      return StreamPipe{};
    case Capture::kDiscard:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
      return StreamPipe{};
    case Capture::kFile:
      if (file.empty()) return MakeError("no file named for captured output");
      posix_spawn_file_actions_addopen(&actions, target, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       kOutputFileMode);
      return StreamPipe{};
    case Capture::kMemory:
      break;
  }
  int fds[2];
  if (::dz::testing::PipeClosedOnExec(fds) != 0) return MakeError("pipe: %s", std::strerror(errno));
  posix_spawn_file_actions_adddup2(&actions, fds[1], target);
  return StreamPipe{fds[0], fds[1]};
}

}  // namespace

void OutputBuffer::Append(std::string_view bytes) {
  std::lock_guard lock(mu_);
  text_.append(bytes);
  changed_.notify_all();
}

void OutputBuffer::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> OutputBuffer::ReadLine(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  size_t end = std::string::npos;
  changed_.wait_until(lock, deadline, [&] {
    end = text_.find('\n', read_);
    return end != std::string::npos || closed_;
  });
  if (end == std::string::npos) return std::nullopt;
  std::string line = text_.substr(read_, end - read_);
  read_ = end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool OutputBuffer::WaitFor(std::string_view needle, Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return changed_.wait_until(lock, deadline,
                             [&] { return text_.find(needle) != std::string::npos; });
}

bool OutputBuffer::WaitClosed(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return changed_.wait_until(lock, deadline, [&] { return closed_; });
}

std::string OutputBuffer::Text() {
  std::lock_guard lock(mu_);
  return text_;
}

Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& options) {
  std::unique_ptr<Process> p(new Process());
  if (::dz::testing::PipeClosedOnExec(p->stop_fds_) != 0) {
    return MakeError("start %s: pipe: %s", options.program, std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto out = PlanStream(options.out, options.out_file, STDOUT_FILENO, actions);
  auto err = PlanStream(options.err, options.err_file, STDERR_FILENO, actions);
  if (!out || !err) {
    posix_spawn_file_actions_destroy(&actions);
    if (out) out->CloseBoth();
    if (err) err->CloseBoth();
    return MakeError("start %s: %s", options.program, (out ? err : out).error().Text());
  }

  std::vector<std::string> argv{options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = BuildEnvironment(options);
  auto c_argv = CStrings(argv);
  auto c_env = CStrings(env);
  const int rc = posix_spawn(&p->pid_, options.program.c_str(), &actions, nullptr, c_argv.data(),
                             c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  for (StreamPipe* s : {&*out, &*err}) {
    if (s->write >= 0) close(s->write);
    s->write = -1;
  }
  if (rc != 0) {
    p->pid_ = -1;
    out->CloseBoth();
    err->CloseBoth();
    return MakeError("start %s: %s", options.program, std::strerror(rc));
  }
  // A stream not collected in memory has nothing more to come from the start.
  if (out->read >= 0) {
    p->StartReader(out->read, p->out_);
  } else {
    p->out_.Close();
  }
  if (err->read >= 0) {
    p->StartReader(err->read, p->err_);
  } else {
    p->err_.Close();
  }
  return p;
}

Process::~Process() {
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    (void)Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kKillReapLimit));
  }
  StopReaders();
  for (int fd : stop_fds_) {
    if (fd >= 0) close(fd);
  }
}

bool Process::Signal(int sig) { return pid_ > 0 && !exit_ && kill(pid_, sig) == 0; }

std::optional<ExitInfo> Process::Wait(std::chrono::milliseconds timeout) {
  if (exit_ || pid_ <= 0) return exit_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_ = DecodeStatus(status);
      break;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kReapPollStep);
  }
  // Let the readers take what the child wrote last, so that output read after
  // Wait is complete; a grandchild holding the pipe open only costs the limit.
  const auto drain_deadline = Clock::now() + kOutputDrainLimit;
  out_.WaitClosed(drain_deadline);
  err_.WaitClosed(drain_deadline);
  return exit_;
}

std::optional<std::string> Process::ReadStdoutLine(std::chrono::milliseconds timeout) {
  return out_.ReadLine(Clock::now() + timeout);
}

std::optional<std::string> Process::ReadStderrLine(std::chrono::milliseconds timeout) {
  return err_.ReadLine(Clock::now() + timeout);
}

bool Process::WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout) {
  return out_.WaitFor(needle, Clock::now() + timeout);
}

bool Process::WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout) {
  return err_.WaitFor(needle, Clock::now() + timeout);
}

void Process::StartReader(int fd, OutputBuffer& buffer) {
  const int stop = stop_fds_[0];
  readers_.emplace_back([fd, stop, &buffer] {
    std::string chunk(kReadChunkBytes, '\0');
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;  // stopped: the child is gone, drop the rest
      const ssize_t n = read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.Append(std::string_view(chunk.data(), static_cast<size_t>(n)));
    }
    close(fd);
    buffer.Close();
  });
}

void Process::StopReaders() {
  if (stop_fds_[1] >= 0) {
    const char byte = 0;
    (void)!write(stop_fds_[1], &byte, 1);
  }
  for (auto& t : readers_) t.join();
  readers_.clear();
}

}  // namespace dz::test
