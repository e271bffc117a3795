#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "transport/keychain_trust.h"
#include "transport/trust_store.h"

namespace dz {

// The bundle macOS keeps of its own roots (/etc/ssl/cert.pem, where OpenSSL
// was built to look), and the roots the administrator trusts for SSL, which
// the Keychain holds and the bundle does not.
void AddSystemTrust(X509_STORE* store) {
  X509_STORE_load_file(store, X509_get_default_cert_file());
  X509_STORE_load_path(store, X509_get_default_cert_dir());
  for (const X509Ptr& root : AdministratorSslRoots()) X509_STORE_add_cert(store, root.get());
}

}  // namespace dz
