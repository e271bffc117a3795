#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/api_key.h"

namespace dz::cli {

std::optional<KeyFileUser> ProcessKeyFileUser() {
  return ChooseKeyFileUser(::getuid(), ::getgid(), ::geteuid(), EnvironmentValue("SUDO_UID"),
                           EnvironmentValue("SUDO_GID"));
}

// Only the effective ids change: the saved user id stays root's, so root's
// rights come back right after the open.
std::FILE* OpenKeyFile(const std::string& path, const std::optional<KeyFileUser>& user) {
  if (!user) return std::fopen(path.c_str(), "rb");
  const uid_t own_uid = ::geteuid();
  const gid_t own_gid = ::getegid();
  const int own_count = ::getgroups(0, nullptr);
  std::vector<gid_t> own_groups(static_cast<std::size_t>(own_count > 0 ? own_count : 0));
  if (own_count < 0 || ::getgroups(own_count, own_groups.data()) < 0) return nullptr;

  std::FILE* file = nullptr;
  int failure = 0;
  // The groups first: they can change only while the user id is still root's.
  const gid_t gid = user->gid;
  if (::setgroups(1, &gid) != 0 || ::setegid(gid) != 0 || ::seteuid(user->uid) != 0) {
    failure = errno;
  } else if ((file = std::fopen(path.c_str(), "rb")) == nullptr) {
    failure = errno;
  }
  if (::seteuid(own_uid) != 0 || ::setegid(own_gid) != 0 ||
      ::setgroups(own_groups.size(), own_groups.data()) != 0) {
    // The rest of the run must not go on with another user's rights; the
    // caller ends it on this failure.
    failure = errno;
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
  errno = failure;
  return file;
}

}  // namespace dz::cli
