#include <windows.h>
// wincrypt.h after windows.h; it defines names that clash with OpenSSL's, so
// those are taken back before OpenSSL's headers.
#include <wincrypt.h>
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "transport/trust_store.h"

namespace dz {

// A static OpenSSL on Windows has no certificate files to read: the roots live
// in the system's "ROOT" store, read through CryptoAPI.
void AddSystemTrust(X509_STORE* store) {
  HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return;
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(roots, nullptr); cert != nullptr;
       cert = ::CertEnumCertificatesInStore(roots, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;
    X509_STORE_add_cert(store, x509);  // a duplicate is refused, which is fine
    X509_free(x509);
  }
  ::CertCloseStore(roots, 0);
}

}  // namespace dz
