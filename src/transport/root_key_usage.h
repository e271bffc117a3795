#pragma once

// Which of the system's roots may vouch for a TLS server. A root can be
// restricted to some uses (its enhanced key usage, from the certificate's own
// extension and from the properties its store keeps for it); libcurl's import
// of the system's roots leaves out those not meant for server authentication,
// and the tunnel's TLS does the same, so that the API and the tunnel trust the
// same roots.

#include <string>
#include <string_view>
#include <vector>

namespace dz {

// The object identifier of TLS server authentication (id-kp-serverAuth).
inline constexpr std::string_view kServerAuthenticationUsage = "1.3.6.1.5.5.7.3.1";

// A root's enhanced key usage as the system reported it.
struct RootKeyUsage {
  // The system answered; a root whose usage cannot be read is not trusted.
  bool answered = false;
  // The usages listed: when there are any, only these are allowed.
  std::vector<std::string> usages;
  // With no usage listed: the system said none is set (good for all uses)
  // rather than that the set of allowed uses is empty (good for none).
  bool none_set = false;
};

// Whether a root with `usage` may vouch for a TLS server.
bool TrustedForServerAuthentication(const RootKeyUsage& usage);

}  // namespace dz
