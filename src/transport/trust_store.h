#pragma once

// Which certificate authorities the TLS connections trust: the system's, plus
// what SSL_CERT_FILE and SSL_CERT_DIR add. Where the system keeps its roots
// differs by platform (trust_store_posix.cpp, trust_store_windows.cpp).

#include <openssl/ssl.h>

namespace dz {

// Adds the system's root certificates to `store`.
void AddSystemTrust(X509_STORE* store);

// Adds the certificates of the file named by SSL_CERT_FILE and the folder named
// by SSL_CERT_DIR, when set, to `store`.
void AddEnvironmentTrust(X509_STORE* store);

}  // namespace dz
