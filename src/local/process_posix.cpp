#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/format.h"
#include "local/process.h"
#include "local/spawn_descriptors_posix.h"

extern char** environ;

namespace dz::local {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Error SystemError(const std::string& what, int error_number) {
  return Error(what + ": " + std::strerror(error_number));
}

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Status ExitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) {
    if (WEXITSTATUS(wait_status) == 0) return Ok();
    return MakeError("exit status %d", WEXITSTATUS(wait_status));
  }
  if (WIFSIGNALED(wait_status)) return MakeError("signal: %s", strsignal(WTERMSIG(wait_status)));
  return Error("child ended abnormally");
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  const Error not_found = MakeError("exec: %q: executable file not found in $PATH", name);
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return not_found;
  }
  const char* path_env = std::getenv("PATH");
  const std::string_view path = path_env ? path_env : "";
  std::string dir;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != ':') {
      dir += path[i];
      continue;
    }
    // An empty or relative entry would search the current folder, where anyone
    // who can write there could plant a program of that name.
    if (dir.starts_with('/')) {
      std::filesystem::path candidate(dir);
      candidate /= name;
      if (IsExecutableFile(candidate.string())) return candidate.string();
    }
    dir.clear();
  }
  return not_found;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         CaptureOutput capture) {
  auto executable = LookPath(program);
  if (!executable) return {executable.error(), ""};

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {SystemError("pipe", errno), ""};
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  // Children spawned at the same time by other threads must not inherit the pipe,
  // or its reader would never see the end. (No pipe2 on macOS.)
  ::fcntl(read_end.fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end.fd, F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  if (capture == CaptureOutput::kStdoutAndStderr) {
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);
  }
  // Nothing else of ours may leak into the child: the ADB server it may start
  // lives on after us and would keep our listening port open.
  const short close_flags = CloseTheRestInChild(actions, StandardDescriptorsPassedOn(capture));
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // We ignore SIGPIPE; the child (an ADB server that outlives us) gets the
  // default back, as from a shell.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | close_flags));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error =
      posix_spawn(&pid, executable->c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    return {SystemError(Sprintf("fork/exec %s", *executable), spawn_error), ""};
  }
  write_end.Reset();

  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.fd, chunk, sizeof chunk);
    if (n > 0) {
      output.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return {SystemError("wait", errno), output};
  }
  return {ExitStatus(wait_status), output};
}

}  // namespace dz::local
