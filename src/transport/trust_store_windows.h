#pragma once

// The Windows side of trust_store.h, open to its tests: they fill a store of
// their own rather than the system's.

#include <openssl/ssl.h>

namespace dz {

// Adds to `store` the certificates of the CryptoAPI store `system_store` (an
// HCERTSTORE) that may vouch for a TLS server, as libcurl's import of the
// system's roots chooses them (see root_key_usage.h).
void AddServerAuthenticationRoots(X509_STORE* store, void* system_store);

}  // namespace dz
