#pragma once

// TLS material for tests, made at test time with the openssl command, and
// keeping SSL_CERT_FILE as it was around a test that sets it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/environment.h"

namespace dz::testing {

// Makes a new directory "/tmp/<name>_XXXXXX", stored in `dir`, holding a
// private CA (ca.pem) and a server certificate for `host` only (server.pem,
// server.key). The caller removes `dir`.
inline void MakeCertificatesFor(const std::string& host, const std::string& name,
                                std::string& dir) {
  std::string pattern = "/tmp/" + name + "_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  const std::string commands =
      "cd " + dir + " && printf 'subjectAltName=DNS:" + host +
      "\\n' > san.ext && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr -subj /CN=" +
      host +
      " && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile san.ext";
  ASSERT_EQ(std::system(("(" + commands + ") >/dev/null 2>&1").c_str()), 0);
}

// As MakeCertificatesFor, for "localhost". For SetUpTestSuite.
inline void MakeLocalhostCertificates(const std::string& name, std::string& dir) {
  MakeCertificatesFor("localhost", name, dir);
}

// Puts SSL_CERT_FILE back, when this goes away, as it was when this was made
// (set to the same value, or unset).
class SslCertFileRestorer {
 public:
  SslCertFileRestorer() {
    if (const char* v = std::getenv(kName)) previous_ = v;
  }
  ~SslCertFileRestorer() {
    if (previous_) {
      SetEnv(kName, *previous_);
    } else {
      UnsetEnv(kName);
    }
  }

  SslCertFileRestorer(const SslCertFileRestorer&) = delete;
  SslCertFileRestorer& operator=(const SslCertFileRestorer&) = delete;

 private:
  static constexpr const char* kName = "SSL_CERT_FILE";
  std::optional<std::string> previous_;
};

}  // namespace dz::testing
