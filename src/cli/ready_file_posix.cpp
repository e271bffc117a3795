/*
 * Replaces the ready file through a randomly named neighbour that is written, closed and then
 * renamed over the path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "base/random.h"
#include "cli/pid_file.h"
#include "cli/ready_file.h"

namespace dz::cli {
namespace {

constexpr mode_t kReadyFileMode = 0600;

}  // namespace

Status ReadyFile::Write(std::string_view content) const {
  std::string temp_name;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kReadyTempAttempts; ++attempt) {
    // The suffix follows the whole path, keeping the new file in the same directory, since rename
    // cannot cross file systems.
    temp_name = Sprintf("%s.%d.tmp", path_, RandomInt(0, 999999999));
    fd = ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                kReadyFileMode);
    // Only a taken name is worth another try; other errors end the loop with errno intact for the
    // message below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return MakeError("open %s: %s", temp_name, SystemErrorText(errno));
  const std::string text = std::string(content) + "\n";
  const ssize_t written = ::write(fd, text.data(), text.size());
  // A short write of a few bytes to a regular file means the disk is full.
  const int write_errno = written < 0 ? errno : ENOSPC;
  const int close_errno = ::close(fd) == 0 ? 0 : errno;
  Status result = Ok();
  // The first failure wins, and rename is reached only after a full write and a good close, so
  // partial content never gets the final name.
  if (written != static_cast<ssize_t>(text.size())) {
    result = MakeError("write %s: %s", temp_name, SystemErrorText(write_errno));
  } else if (close_errno != 0) {
    result = MakeError("close %s: %s", temp_name, SystemErrorText(close_errno));
  } else if (::rename(temp_name.c_str(), path_.c_str()) != 0) {
    result = MakeError("rename %s to %s: %s", temp_name, path_, SystemErrorText(errno));
  }
  // Runs after the message is built, because unlink may overwrite errno.
  if (!result) ::unlink(temp_name.c_str());
  return result;
}

Status ReadyFile::Remove() const {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return MakeError("remove %s: %s", path_, SystemErrorText(errno));
  }
  return Ok();
}

}  // namespace dz::cli
