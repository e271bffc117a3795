#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "transport/trust_store.h"

namespace dz {

// The distribution's bundle and hashed folder, where OpenSSL was built to look.
void AddSystemTrust(X509_STORE* store) {
  X509_STORE_load_file(store, X509_get_default_cert_file());
  X509_STORE_load_path(store, X509_get_default_cert_dir());
}

}  // namespace dz
