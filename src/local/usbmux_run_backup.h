#pragma once

// The usbmux socket's backup for the length of one ios run.

#include <mutex>

#include "base/result.h"
#include "local/usbmux_paths.h"

namespace dz::local {

// The run's ending (a signal, a failed start) may come from another thread at
// any moment, before the backup too: only a socket this run moved aside is put
// back, once, and no backup is made once the ending has begun. Another run's
// backup is never touched.
class UsbmuxdRunBackup {
 public:
  explicit UsbmuxdRunBackup(UsbmuxdPaths paths = {});

  // BackupUsbmuxdPath, remembered when it moved the socket. Fails once Restore has run.
  Status Backup();
  // RestoreUsbmuxdPath when Backup moved the socket; otherwise does nothing and succeeds.
  Status Restore();

 private:
  std::mutex mutex_;
  const UsbmuxdPaths paths_;
  bool moved_ = false;
  bool ending_ = false;
};

// The process's run.
UsbmuxdRunBackup& ProcessUsbmuxdRunBackup();

}  // namespace dz::local
