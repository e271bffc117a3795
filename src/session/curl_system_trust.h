#pragma once

// Where libcurl finds the system's root certificates differs by platform
// (curl_system_trust_posix.cpp, curl_system_trust_windows.cpp).

#include <curl/curl.h>

namespace dz {

// Makes the handle trust the system's root certificates.
void TrustSystemRoots(CURL* handle);

}  // namespace dz
