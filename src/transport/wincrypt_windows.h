#pragma once

// CryptoAPI beside OpenSSL. wincrypt.h comes after windows.h and defines
// names that clash with OpenSSL's, so those are taken back here, before any
// OpenSSL header is included.

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE
