#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local/socket_file.h"

namespace dz::local {
namespace {

// Tools of any user must be able to connect, as to the system daemon's socket.
constexpr mode_t kSocketMode = 0777;

}  // namespace

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Status OpenSocketToEveryone(const std::string& path) {
  if (::chmod(path.c_str(), kSocketMode) != 0) {
    return Error("chmod " + path + ": " + std::strerror(errno));
  }
  return Ok();
}

void RemoveIfStillOurs(const std::string& path, const FileIdentity& ours) {
  if (IdentifyFile(path) == ours) ::unlink(path.c_str());
}

}  // namespace dz::local
