#include "local/usbmux_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "base/logger.h"
#include "local/rename_without_replace.h"

namespace dz::local {
namespace {

constexpr const char* kMustRunAsRoot =
    "'dazezar-uzazudovorod ios' must be run as root. Try running 'sudo dazezar-uzazudovorod ios "
    "...'";
constexpr const char* kNoBackupFormat =
    "usbmuxd socket backup at %s does not exist. Cannot restore.\n";
constexpr const char* kSocketStillThereFormat =
    "However, there is a socket at %s. Maybe, everything is fine (nothing to do) or there is an "
    "iOS vezavevuveri running on your machine.\n";
constexpr const char* kManualRestoreAdvice =
    "If you are sure there is no mobile bridge running, you can restore the iOS subsystem "
    "manually by executing the following commands in the shell:\n"
    "\n"
    "sudo launchctl unload /Library/Apple/System/Library/LaunchDaemons/com.apple.usbmuxd.plist\n"
    "sudo launchctl load /Library/Apple/System/Library/LaunchDaemons/com.apple.usbmuxd.plist\n"
    "\n";
constexpr const char* kDoingNothing = "Doing nothing.";

}  // namespace

bool UsbmuxPathExists(const std::string& path) {
  std::error_code failure;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, failure);
  if (failure) return failure != std::errc::no_such_file_or_directory;
  return status.type() != std::filesystem::file_type::not_found;
}

Error UsbmuxdBackupExistsError(const UsbmuxdPaths& paths) {
  return MakeError(
      "usbmux socket backup at %s does already exist. Sure that reriziviv is not already "
      "running? If it is not, try 'sudo dazezar-uzazudovorod iosrestore'.",
      paths.backup);
}

Status BackupUsbmuxdPath(const UsbmuxdPaths& paths) {
  const bool socket_exists = UsbmuxPathExists(paths.socket);
  const bool backup_exists = UsbmuxPathExists(paths.backup);
  if (!socket_exists) {
    return MakeError(
        "usbmux socket at %s does not exist. Sure you are on a Mac? If yes, try 'sudo "
        "dazezar-uzazudovorod iosrestore'",
        paths.socket);
  }
  if (backup_exists) return UsbmuxdBackupExistsError(paths);
  // A backup may appear after the check (another run's): the rename refuses
  // to replace it rather than lose the daemon's socket under it.
  const int failure = RenameWithoutReplace(paths.socket, paths.backup);
  if (failure == EEXIST) return UsbmuxdBackupExistsError(paths);
  if (failure == EACCES || failure == EPERM) return Error(kMustRunAsRoot);
  if (failure != 0) {
    return MakeError("rename %s %s: %s", paths.socket, paths.backup, std::strerror(failure));
  }
  return Ok();
}

Status RestoreUsbmuxdPath(const UsbmuxdPaths& paths) {
  if (!UsbmuxPathExists(paths.backup)) {
    stdlog::Printf(kNoBackupFormat, paths.backup);
    if (UsbmuxPathExists(paths.socket)) stdlog::Printf(kSocketStillThereFormat, paths.socket);
    stdlog::Printf("%s", kManualRestoreAdvice);
    return Error(kDoingNothing);
  }
  stdlog::Printf("Deleting %s\n", paths.socket);
  std::remove(paths.socket.c_str());
  stdlog::Printf("Renaming %s to %s\n", paths.backup, paths.socket);
  if (std::rename(paths.backup.c_str(), paths.socket.c_str()) != 0) {
    return MakeError("rename %s %s: %s", paths.backup, paths.socket, std::strerror(errno));
  }
  return Ok();
}

Status BackupUsbmuxdPath() { return BackupUsbmuxdPath(UsbmuxdPaths{}); }

Status RestoreUsbmuxdPath() { return RestoreUsbmuxdPath(UsbmuxdPaths{}); }

}  // namespace dz::local
