#pragma once

#include <string>

#include "base/result.h"

namespace dz::local {

// The usbmux socket path: the system daemon's socket, or the proxy's during an ios run.
inline constexpr const char* UsbmuxdPath = "/var/run/usbmuxd";
// Where the daemon's socket waits during an ios run.
inline constexpr const char* UsbmuxdBackupPath = "/var/run/usbmuxd.orig";

// The two paths the backup and the restore work on.
struct UsbmuxdPaths {
  std::string socket = UsbmuxdPath;
  std::string backup = UsbmuxdBackupPath;

  // Locked by an ios run for as long as it lives: beside the backup, so that
  // whoever may move one may write the other.
  std::string Lock() const { return backup + ".lock"; }
};

// Whether something is at `path`: the link itself when it is one. Only "not
// found" makes a path absent; one that cannot be examined (a refused
// permission, a link loop) counts as present, so that nothing is moved over
// it and it is never taken for a missing backup.
bool UsbmuxPathExists(const std::string& path);

// The refusal of a backup while another is there or another run is live.
Error UsbmuxdBackupExistsError(const UsbmuxdPaths& paths);

// Moves the socket to the backup path. Refuses, changing nothing, when the socket
// is missing or a backup exists (also one that appears during the move); reports a rename refused
// for lack of rights, and any other failed rename as "rename <socket> <backup>: <system error>".
// Logs nothing.
Status BackupUsbmuxdPath(const UsbmuxdPaths& paths);

// Moves the backup back over the socket path (removing what is there first).
// Without a backup it logs why and the manual fix, changes nothing and fails
// with "Doing nothing.". Logs through the standard logger.
Status RestoreUsbmuxdPath(const UsbmuxdPaths& paths);

// The two operations on the real paths.
Status BackupUsbmuxdPath();
Status RestoreUsbmuxdPath();

}  // namespace dz::local
