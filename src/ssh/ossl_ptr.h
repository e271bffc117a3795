/*
 * Ties each OpenSSL handle to its own free function, so that leaving a scope early cannot leak it.
 */
#pragma once

// Owning pointers for the OpenSSL objects the SSH module keeps.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace dz::ssh {

// The pointer's type selects the overload at compile time; a handle type without one fails to
// build when its pointer is destroyed.
struct OsslDeleter {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  // Drops one reference; the key lives on while others hold it.
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslDeleter>;
using MacPtr = std::unique_ptr<EVP_MAC, OsslDeleter>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OsslDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslDeleter>;
using BnPtr = std::unique_ptr<BIGNUM, OsslDeleter>;

}  // namespace dz::ssh
