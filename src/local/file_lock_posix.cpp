#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "local/file_lock.h"

namespace dz::local {
namespace {

constexpr mode_t kLockFileMode = 0600;
// A holder may remove the file between our open and our lock; then the lock
// is on a file nobody else can find, and the open is tried again.
constexpr int kAttempts = 3;

Error SystemError(const char* step, const std::string& path) {
  return MakeError("%s %s: %s", step, path, std::strerror(errno));
}

}  // namespace

struct FileLock::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

FileLock::FileLock(std::string path, std::unique_ptr<Handle> handle, bool existed)
    : path_(std::move(path)), handle_(std::move(handle)), existed_(existed) {}

FileLock::~FileLock() = default;

Result<std::unique_ptr<FileLock>> FileLock::TryTake(const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto handle = std::make_unique<Handle>();
    bool existed = false;
    // No link followed: the folder's owner decides what the path is.
    handle->fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    if (handle->fd < 0 && errno == EEXIST) {
      existed = true;
      handle->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (handle->fd < 0) {
      if (errno == ENOENT) continue;  // removed between the two opens
      return SystemError("open", path);
    }
    if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::unique_ptr<FileLock>();
      return SystemError("lock", path);
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(handle->fd, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
      return std::unique_ptr<FileLock>(new FileLock(path, std::move(handle), existed));
    }
  }
  return MakeError("lock %s: the file keeps being replaced", path);
}

void FileLock::Remove() { ::unlink(path_.c_str()); }

}  // namespace dz::local
