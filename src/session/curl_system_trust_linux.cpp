#include "session/curl_system_trust.h"

namespace dz {

// libcurl reads the distribution's bundle, where it was built to look.
void TrustSystemRoots(CURL*) {}

}  // namespace dz
