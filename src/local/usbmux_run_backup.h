#pragma once

// The usbmux socket's backup for the length of one ios run.

#include <memory>
#include <mutex>

#include "base/result.h"
#include "local/file_lock.h"
#include "local/usbmux_paths.h"

namespace dz::local {

// The run's ending (a signal, a failed start) may come from another thread at
// any moment, before the backup too: only a socket this run moved aside is put
// back, once, and no backup is made once the ending has begun. A live run's
// backup is never touched.
//
// A run holds the lock of UsbmuxdPaths::Lock() from its backup to its restore;
// the system lets go of it when the process ends, even by SIGKILL. A run that
// finds the lock held waits a moment for it (the holder may be ending) and
// otherwise refuses, moving nothing. A run that finds the lock file there and
// can take its lock knows that the run that left it has ended without putting
// the socket back, and puts it back first, when the daemon still listens on
// the backup and nobody listens at the socket path.
class UsbmuxdRunBackup {
 public:
  explicit UsbmuxdRunBackup(UsbmuxdPaths paths = {});

  // BackupUsbmuxdPath, remembered when it moved the socket, after putting back
  // a backup that an ended run left (saying so in one line). Fails with
  // UsbmuxdBackupExistsError while another run holds the lock, and once
  // Restore has run.
  Status Backup();
  // RestoreUsbmuxdPath when Backup moved the socket; otherwise does nothing and succeeds.
  Status Restore();

 private:
  // Puts back the backup of a run that ended without doing so, when a daemon
  // listens on it and nobody at the socket path; called when the lock file
  // that run held is there and its lock has been taken.
  void RestoreAfterEndedRun();

  std::mutex mutex_;
  const UsbmuxdPaths paths_;
  bool moved_ = false;
  // Held from the backup to the restore.
  std::unique_ptr<FileLock> lock_;
  bool ending_ = false;
};

// The process's run.
UsbmuxdRunBackup& ProcessUsbmuxdRunBackup();

}  // namespace dz::local
