/*
 * Yields an empty prefix: a command appended to it sees the real /etc/hosts.
 */
#include "private_hosts.h"

namespace dz::test {

std::vector<std::string> PrivateHostsWrapper(const std::string&) { return {}; }

}  // namespace dz::test
