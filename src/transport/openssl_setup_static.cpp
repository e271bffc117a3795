#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "transport/openssl_setup.h"

namespace dz::transport {

void SetUpOpenSsl() {
  // Taken before libcurl's own initialisation, which asks for the
  // configuration: OpenSSL loads it once or never, as the first call says.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace dz::transport
