#pragma once

#include <string>
#include <vector>

namespace dz::test {

// The command (program and first arguments) that runs the program after it
// with /etc/hosts replaced by `hosts_file`, in a mount namespace of its own;
// it execs, so the pid stays the program's. Needs root. Empty where there are
// no such namespaces: only Linux has them (private_hosts_linux.cpp,
// private_hosts_macos.cpp).
std::vector<std::string> PrivateHostsWrapper(const std::string& hosts_file);

}  // namespace dz::test
