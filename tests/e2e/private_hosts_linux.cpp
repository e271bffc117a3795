/*
 * Builds a command prefix that covers /etc/hosts with a private bind mount.
 */
#include "private_hosts.h"

namespace dz::test {

std::vector<std::string> PrivateHostsWrapper(const std::string& hosts_file) {
  // The second "sh" becomes $0, so hosts_file is $1; after shift, "$@" is the appended command.
  return {"/usr/bin/unshare",
          "--mount",
          "--propagation",
          "private",
          "/bin/sh",
          "-c",
          "mount --bind \"$1\" /etc/hosts && shift && exec \"$@\"",
          "sh",
          hosts_file};
}

}  // namespace dz::test
