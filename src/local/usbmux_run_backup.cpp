#include "local/usbmux_run_backup.h"

#include <filesystem>
#include <utility>

namespace dz::local {
namespace {

constexpr const char* kRunEnding = "the run is ending: the usbmux socket stays in place";

}  // namespace

UsbmuxdRunBackup::UsbmuxdRunBackup(UsbmuxdPaths paths) : paths_(std::move(paths)) {}

Status UsbmuxdRunBackup::Backup() {
  std::lock_guard lock(mutex_);
  if (ending_) return Error(kRunEnding, ErrorKind::kCancelled);
  Status backed_up = BackupUsbmuxdPath(paths_);
  // The backup refuses an existing backup path, so one there now is ours.
  std::error_code ignored;
  moved_ = backed_up && std::filesystem::exists(std::filesystem::symlink_status(paths_.backup, ignored));
  return backed_up;
}

Status UsbmuxdRunBackup::Restore() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  if (!moved_) return Ok();
  moved_ = false;
  return RestoreUsbmuxdPath(paths_);
}

UsbmuxdRunBackup& ProcessUsbmuxdRunBackup() {
  // Never destroyed: a shutdown thread may still use it while the process exits.
  static auto* backup = new UsbmuxdRunBackup();
  return *backup;
}

}  // namespace dz::local
