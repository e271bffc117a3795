#pragma once

// The file that a listening Unix-domain socket leaves in the file system: who
// may use it, and removing it only while it is still ours. Files differ by
// platform (socket_file_posix.cpp, socket_file_windows.cpp).

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace dz::local {

// Which file a path named when it was looked at: another file put there
// later has another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (the path itself, not what it links to),
// or nothing when it cannot be looked at.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

// Lets every local user connect to the socket at `path`, as the system's daemon does.
Status OpenSocketToEveryone(const std::string& path);

// Removes the file at `path` when it is still the one identified as `ours`.
void RemoveIfStillOurs(const std::string& path, const FileIdentity& ours);

}  // namespace dz::local
