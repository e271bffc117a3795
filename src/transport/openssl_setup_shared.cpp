#include "transport/openssl_setup.h"

namespace dz::transport {

// The system's OpenSSL initialises itself on first use, with the system's
// configuration.
void SetUpOpenSsl() {}

}  // namespace dz::transport
