#include "transport/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace dz {
namespace {

int CertificatesIn(X509_STORE* store) {
  int count = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  return count;
}

// Without the system's roots every HTTPS request would fail: a static OpenSSL
// on Windows has no certificate files of its own to fall back on.
TEST(TrustStore, TheSystemsRootsAreTrusted) {
  const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                      &X509_STORE_free);
  ASSERT_TRUE(store);
  AddSystemTrust(store.get());
  EXPECT_GT(CertificatesIn(store.get()), 0);
}

}  // namespace
}  // namespace dz
