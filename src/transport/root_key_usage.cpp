/*
 * Lets a root vouch for TLS servers only when the system's answer permits it, failing closed when
 * unanswered.
 */
#include "transport/root_key_usage.h"

#include <algorithm>

namespace dz {

bool TrustedForServerAuthentication(const RootKeyUsage& usage) {
  if (!usage.answered) return false;
  if (usage.usages.empty()) return usage.none_set;
  return std::find(usage.usages.begin(), usage.usages.end(), kServerAuthenticationUsage) !=
         usage.usages.end();
}

}  // namespace dz
