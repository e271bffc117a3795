#include "local/usbmux_run_backup.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/logger.h"

namespace dz::local {
namespace {

constexpr const char* kRunEnding = "the run is ending: the usbmux socket stays in place";
constexpr const char* kRestoredAfterEndedRun =
    "Put the usbmux socket backup at %s back in place: the run that made it has ended.\n";

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

UsbmuxdRunBackup::UsbmuxdRunBackup(UsbmuxdPaths paths) : paths_(std::move(paths)) {}

Status UsbmuxdRunBackup::Backup() {
  std::lock_guard lock(mutex_);
  if (ending_) return Error(kRunEnding, ErrorKind::kCancelled);
  // Without the lock (held by a live run, or no rights to the folder), the
  // checks of the backup itself refuse or go on as they always have.
  Result<std::unique_ptr<FileLock>> run_lock = FileLock::TryTake(paths_.Lock());
  const bool locked = run_lock && *run_lock;
  if (locked && (*run_lock)->Existed()) RestoreAfterEndedRun();
  Status backed_up = BackupUsbmuxdPath(paths_);
  // The backup refuses an existing backup path, so one there now is ours.
  moved_ = backed_up && Exists(paths_.backup);
  if (locked) {
    if (moved_) {
      lock_ = std::move(*run_lock);
    } else {
      // No run of ours: the lock file must not claim one for the next.
      (*run_lock)->Remove();
    }
  }
  return backed_up;
}

void UsbmuxdRunBackup::RestoreAfterEndedRun() {
  if (!Exists(paths_.backup)) return;
  std::remove(paths_.socket.c_str());
  if (std::rename(paths_.backup.c_str(), paths_.socket.c_str()) != 0) return;
  stdlog::Printf(kRestoredAfterEndedRun, paths_.backup);
}

Status UsbmuxdRunBackup::Restore() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  if (!moved_) return Ok();
  moved_ = false;
  Status restored = RestoreUsbmuxdPath(paths_);
  // A failed restore leaves the lock file: the next run puts the backup back.
  if (restored && lock_) lock_->Remove();
  lock_.reset();
  return restored;
}

UsbmuxdRunBackup& ProcessUsbmuxdRunBackup() {
  // Never destroyed: a shutdown thread may still use it while the process exits.
  static auto* backup = new UsbmuxdRunBackup();
  return *backup;
}

}  // namespace dz::local
