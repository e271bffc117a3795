#pragma once

// The roots that a Mac's administrator made trusted for TLS servers: a
// company's proxy or internal authority, added to the System keychain and
// marked "Always Trust". Which certificates those are comes from the trust
// settings of the administrator's domain (`security trust-settings-export
// -d`, a property list); the certificates themselves from the System keychain
// (`security find-certificate -a -p`). Only certificates whose settings make
// them trust anchors for SSL are taken: never every certificate a keychain
// holds, never one whose setting denies SSL or limits it (to a host name, a
// key usage), which these roots could not honour. Reading them is macOS's
// (keychain_trust_macos.cpp); the rules below are plain text processing.

#include <openssl/x509.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dz {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// SHA-1 fingerprints (40 upper-case hex digits) of the certificates that the
// trust settings in `plist` (the exported XML property list) make trust
// anchors for SSL servers. A certificate's usage constraints are read in
// order; the first that applies to SSL (no policy, or the SSL policy; none
// limited to one application) decides: "trust root" or "trust as root" takes
// it, "deny" or a limit leaves it out, "unspecified" goes on to the next. An
// empty list of constraints trusts it for everything. Text that is no such
// list yields none.
std::set<std::string> SslAnchorFingerprints(std::string_view plist);

// The certificates of `pem` (any number, one after the other) whose SHA-1
// fingerprint is one of `fingerprints`; text between them that is no
// certificate is skipped.
std::vector<X509Ptr> CertificatesWithFingerprints(std::string_view pem,
                                                  const std::set<std::string>& fingerprints);

// macOS only: the administrator's SSL roots of this Mac, read once; none when
// either tool fails (a Mac whose administrator added none has no settings to
// export).
const std::vector<X509Ptr>& AdministratorSslRoots();

}  // namespace dz
