// clang-format off
// First of all: it takes back what wincrypt.h defines in OpenSSL's way.
#include "transport/wincrypt_windows.h"
// clang-format on

#include "transport/trust_store_windows.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dz {
namespace {

using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// HCERTSTORE is a void pointer, so a unique_ptr<void> with this deleter can own a store.
struct StoreCloser {
  void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};

// A self-signed root named `name`, restricted by its own extension to
// `extended_key_usage` (OpenSSL's names, as in "serverAuth,clientAuth") when
// that is not empty; DER-encoded.
std::vector<unsigned char> MakeRoot(const std::string& name,
                                    const std::string& extended_key_usage) {
  // Each failure on the way yields an empty vector, which the caller checks for. The key is needed
  // only for signing and goes away with this function.
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"),
                                                                &EVP_PKEY_free);
  const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) return {};
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // Issuer equal to subject is what makes the certificate self-issued. The name is copied, so this
  // has to follow the line that fills in the subject.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key.get());
  if (!extended_key_usage.empty()) {
    X509_EXTENSION* usage =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, extended_key_usage.c_str());
    if (usage == nullptr) return {};
    // X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it.
    X509_add_ext(cert.get(), usage, -1);
    X509_EXTENSION_free(usage);
  }
  // Signing comes last because the signature covers the names, dates, key and extension set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return {};
  // Starting from null makes i2d_X509 allocate the buffer itself, which must go back through
  // OPENSSL_free once its bytes are copied.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return {};
  std::vector<unsigned char> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// Sets the store's own restriction of `cert` to the usages `oids` (none: good
// for no use), as the system does for roots it allows only some uses.
bool RestrictInStore(PCCERT_CONTEXT cert, std::vector<LPSTR> oids) {
  // With no oids the count is 0, which encodes an empty list: a restriction that permits nothing,
  // and not the absence of one.
  CERT_ENHKEY_USAGE usage{static_cast<DWORD>(oids.size()), oids.data()};
  DWORD size = 0;
  // The first call, without a buffer, only reports the size needed; the second fills the buffer
  // and updates size to the bytes written, which the blob then uses.
  if (!::CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, nullptr, &size)) {
    return false;
  }
  std::vector<BYTE> encoded(size);
  if (!::CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, encoded.data(),
                           &size)) {
    return false;
  }
  CRYPT_DATA_BLOB blob{size, encoded.data()};
  // The restriction becomes a property beside the certificate in its store; the signed DER bytes
  // stay as they were.
  return ::CertSetCertificateContextProperty(cert, CERT_ENHKEY_USAGE_PROP_ID, 0, &blob);
}

std::set<std::string> NamesIn(X509_STORE* store) {
  std::set<std::string> names;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    // The store may hold objects other than certificates, such as CRLs, for which the getter
    // returns null.
    if (cert == nullptr) continue;
    char name[256];
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    names.insert(name);
  }
  return names;
}

// libcurl skips the roots the system allows no server authentication; the
// tunnel must trust no more than the API does.
TEST(TrustStoreWindows, RootsNotAllowedToVouchForServersAreLeftOut) {
  // A store in memory starts empty and leaves the machine's own root stores untouched.
  const std::unique_ptr<void, StoreCloser> memory_store(
      ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  ASSERT_TRUE(memory_store);
  const HCERTSTORE roots = memory_store.get();
  // The flag is separate from the list because an empty list has two meanings: "any use" has no
  // restriction in the store, "no use in store" has one that allows nothing.
  const struct {
    const char* name;
    const char* extension;
    std::vector<LPSTR> store_restriction;
    bool restricted_in_store;
  } roots_added[] = {
      {"any use", "", {}, false},
      {"server extension", "serverAuth,clientAuth", {}, false},
      {"client extension", "clientAuth", {}, false},
      {"server in store", "", {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)}, true},
      {"client in store", "", {const_cast<LPSTR>(szOID_PKIX_KP_CLIENT_AUTH)}, true},
      {"no use in store", "", {}, true},
  };
  for (const auto& root : roots_added) {
    const std::vector<unsigned char> der = MakeRoot(root.name, root.extension);
    ASSERT_FALSE(der.empty()) << root.name;
    PCCERT_CONTEXT added = nullptr;
    // CERT_STORE_ADD_NEW fails if the store already has a matching certificate, and issuer and
    // serial number identify one. Every root here has serial 1, so their names must differ.
    ASSERT_TRUE(::CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_NEW, &added))
        << root.name;
    if (root.restricted_in_store) {
      EXPECT_TRUE(RestrictInStore(added, root.store_restriction)) << root.name;
    }
    ::CertFreeCertificateContext(added);
  }

  const Store store(X509_STORE_new(), &X509_STORE_free);
  ASSERT_TRUE(store);
  AddServerAuthenticationRoots(store.get(), roots);
  // Comparing whole sets catches a wrongly trusted root as well as a missing one. A root passes
  // when neither its extension nor the store's property rules out server authentication.
  EXPECT_EQ(NamesIn(store.get()),
            (std::set<std::string>{"any use", "server extension", "server in store"}));
}

}  // namespace
}  // namespace dz
