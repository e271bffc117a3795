#pragma once

// An exclusive lock on a file that the system lets go of when its process
// ends, however it ends (SIGKILL, a crash): so a file whose lock can be taken
// belongs to no live process. flock on POSIX (file_lock_posix.cpp), an
// unshared open on Windows (file_lock_windows.cpp).

#include <memory>
#include <string>

#include "base/result.h"

namespace dz::local {

class FileLock {
 public:
  // Opens `path`, creating it when missing, and takes its lock without
  // waiting. Null when another process holds it; an error when the file
  // cannot be opened (no rights, say).
  static Result<std::unique_ptr<FileLock>> TryTake(const std::string& path);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // True when the file was there before this lock opened it: left by an
  // earlier holder that did not remove it.
  bool Existed() const { return existed_; }

  // Removes the file while still holding its lock, so that nobody takes a
  // lock on a file that is gone; the lock goes with this object.
  void Remove();

 private:
  struct Handle;
  FileLock(std::string path, std::unique_ptr<Handle> handle, bool existed);

  std::string path_;
  std::unique_ptr<Handle> handle_;
  bool existed_;
};

}  // namespace dz::local
