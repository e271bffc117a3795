#include <windows.h>

#include "base/wide_text_windows.h"
#include "local/socket_file.h"

namespace dz::local {

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  // A Unix-domain socket's file is a reparse point: open the point itself.
  HANDLE file = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A socket file's access follows its folder's access list; there are no mode bits to open.
Status OpenSocketToEveryone(const std::string&) { return Ok(); }

void RemoveIfStillOurs(const std::string& path, const FileIdentity& ours) {
  if (IdentifyFile(path) == ours) ::DeleteFileW(Widen(path).c_str());
}

}  // namespace dz::local
