#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "base/logger.h"
#include "base/random.h"
#include "cli/pid_file.h"

namespace dz::cli {
namespace {

constexpr mode_t kPidFileMode = 0644;

}  // namespace

void generatePidFile() {
  const auto fail = [](const char* op, int err) {
    stdlog::Fatal(Sprintf("%s %s: %s", op, kPidFileName, SystemErrorText(err)));
  };
  // Run as root in a folder others may write to, whatever is planted at the
  // name (a symbolic or hard link to another file, a FIFO) must not receive
  // the write: the pid goes to a new file of our own, created exclusively
  // under a name no one can have prepared, and that file replaces the name.
  std::string temp_name;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kPidTempAttempts; ++attempt) {
    temp_name = Sprintf("%s.%d", kPidFileName, RandomInt(0, 999999999));
    fd = ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                kPidFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail("open", errno);
  const std::string pid = std::to_string(::getpid());
  const ssize_t written = ::write(fd, pid.data(), pid.size());
  // A short write of a few bytes to a regular file means the disk is full.
  const int write_errno = written < 0 ? errno : ENOSPC;
  const int close_errno = ::close(fd) == 0 ? 0 : errno;
  int failed_errno = written != static_cast<ssize_t>(pid.size()) ? write_errno : close_errno;
  const char* failed_op = written != static_cast<ssize_t>(pid.size()) ? "write" : "close";
  // A failed replacement reads as the open it stands for ("is a directory").
  if (failed_errno == 0 && ::rename(temp_name.c_str(), kPidFileName) != 0) {
    failed_errno = errno;
    failed_op = "open";
  }
  if (failed_errno != 0) {
    ::unlink(temp_name.c_str());
    fail(failed_op, failed_errno);
  }
}

}  // namespace dz::cli
