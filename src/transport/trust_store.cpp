/*
 * Reads both environment variables anew at each call and hands their paths to OpenSSL; an unset or
 * empty one is skipped.
 */
#include "transport/trust_store.h"

#include <openssl/x509_vfy.h>

#include <cstdlib>

namespace dz {

void AddEnvironmentTrust(X509_STORE* store) {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    X509_STORE_load_file(store, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    X509_STORE_load_path(store, dir);
  }
}

}  // namespace dz
