#pragma once

// Where a run's API key comes from. On the command line it is readable by
// every local user (the process list), so it may also come from the
// environment, a file or standard input.

#include <cstdio>
#include <optional>
#include <string>

#include "base/result.h"

namespace dz::cli {

// The environment variable read when --apikey is not given.
inline constexpr const char* kApiKeyVariable = "DAZEZAR_APIKEY";

// The user with whose rights a key file is opened when the program runs as
// root for another: the one sudo ran it for (SUDO_UID and SUDO_GID), or the
// real user of a set-user-ID program. Nothing when the program runs with its
// own user's rights, and for root itself.
struct KeyFileUser {
  unsigned uid = 0;
  unsigned gid = 0;
  bool operator==(const KeyFileUser&) const = default;
};
std::optional<KeyFileUser> ChooseKeyFileUser(unsigned real_uid, unsigned real_gid,
                                             unsigned effective_uid,
                                             const std::optional<std::string>& sudo_uid,
                                             const std::optional<std::string>& sudo_gid);

// ChooseKeyFileUser for this process (api_key_posix.cpp); never one on
// Windows (api_key_windows.cpp), which has no set-user-ID programs.
std::optional<KeyFileUser> ProcessKeyFileUser();

// Opens `path` for reading as fopen does, with `user`'s rights when there is
// one: its user and primary group stand in for root's for the open, so that
// the system checks the path and the file as for that user. Null with errno
// set on failure.
std::FILE* OpenKeyFile(const std::string& path, const std::optional<KeyFileUser>& user);

// The key from --apikey's `option` ("@FILE": the file's content; "-": standard
// input `input` up to its end), or, when the option is empty, from
// `environment` (the value of kApiKeyVariable, if set). Trailing line ends
// are dropped from what a file or standard input gave. The file is opened
// with the rights of `file_user` (ProcessKeyFileUser()) when there is one. Empty when none gives
// a key; a file that cannot be read, or a file or standard input that gives
// more than 64 KiB, fails with "Unable to read the API key from <FILE or
// standard input>: <reason>".
Result<std::string> ResolveApiKey(const std::string& option,
                                  const std::optional<std::string>& environment, std::FILE* input,
                                  const std::optional<KeyFileUser>& file_user);

// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace dz::cli
