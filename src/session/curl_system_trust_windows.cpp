#include "session/curl_system_trust.h"

namespace dz {

// A static libcurl on Windows has no bundle to read: it takes the roots from
// the system's store instead.
void TrustSystemRoots(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace dz
