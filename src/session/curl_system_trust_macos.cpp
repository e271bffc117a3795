#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "session/curl_system_trust.h"
#include "transport/keychain_trust.h"

namespace dz {
namespace {

// The bundle libcurl was built to read, followed by the administrator's SSL
// roots as PEM; made once.
const std::string& BundleWithAdministratorRoots() {
  static std::string pem;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::vector<X509Ptr>& roots = AdministratorSslRoots();
    if (roots.empty()) return;
    std::ifstream bundle(X509_get_default_cert_file(), std::ios::binary);
    pem.assign(std::istreambuf_iterator<char>(bundle), std::istreambuf_iterator<char>());
    pem += "\n";
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    for (const X509Ptr& root : roots) PEM_write_bio_X509(out.get(), root.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    pem.append(data, static_cast<std::size_t>(size));
  });
  return pem;
}

}  // namespace

// libcurl reads /etc/ssl/cert.pem, where it was built to look. Roots the
// administrator added to the Keychain go with it in one blob, which takes
// the place of that file for the handle.
void TrustSystemRoots(CURL* handle) {
  const std::string& pem = BundleWithAdministratorRoots();
  if (pem.empty()) return;
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace dz
