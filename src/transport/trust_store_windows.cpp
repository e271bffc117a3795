// clang-format off
// First of all: it takes back what wincrypt.h defines in OpenSSL's way.
#include "transport/wincrypt_windows.h"
// clang-format on

#include "transport/trust_store_windows.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string_view>
#include <vector>

#include "transport/root_key_usage.h"
#include "transport/trust_store.h"

namespace dz {
namespace {

static_assert(std::string_view(szOID_PKIX_KP_SERVER_AUTH) == kServerAuthenticationUsage);

// What the system says `cert` may be used for: without flags,
// CertGetEnhancedKeyUsage joins the certificate's extension and the
// properties its store keeps for it.
RootKeyUsage KeyUsageOf(PCCERT_CONTEXT cert) {
  RootKeyUsage usage;
  DWORD size = 0;
  if (!::CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) return usage;
  // new[] memory is aligned for the structure and the pointers it starts with.
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
  ::SetLastError(ERROR_SUCCESS);
  if (!::CertGetEnhancedKeyUsage(cert, 0, list, &size)) return usage;
  usage.answered = true;
  usage.none_set = ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < list->cUsageIdentifier; ++i) {
    usage.usages.emplace_back(list->rgpszUsageIdentifier[i]);
  }
  return usage;
}

}  // namespace

void AddServerAuthenticationRoots(X509_STORE* store, void* system_store) {
  const HCERTSTORE roots = system_store;
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(roots, nullptr); cert != nullptr;
       cert = ::CertEnumCertificatesInStore(roots, cert)) {
    if (!TrustedForServerAuthentication(KeyUsageOf(cert))) continue;
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;
    X509_STORE_add_cert(store, x509);  // a duplicate is refused, which is fine
    X509_free(x509);
  }
}

// A static OpenSSL on Windows has no certificate files to read: the roots live
// in the system's "ROOT" store, read through CryptoAPI.
void AddSystemTrust(X509_STORE* store) {
  HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return;
  AddServerAuthenticationRoots(store, roots);
  ::CertCloseStore(roots, 0);
}

}  // namespace dz
