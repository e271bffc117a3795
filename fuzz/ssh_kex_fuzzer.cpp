// Parses arbitrary bytes as the server's key exchange messages: KEXINIT (and
// negotiation against our offer), the ECDH and DH replies, the host key blobs
// and signatures inside them, and the server's public value.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ssh/client.h"
#include "ssh/host_key.h"
#include "ssh/kex_init.h"
#include "ssh/kex_method.h"

namespace {

using dz::ssh::ByteView;

const dz::ssh::KexInitMsg& OurOffer() {
  static const dz::ssh::KexInitMsg offer = [] {
    dz::ssh::ClientSettings settings;
    return std::move(dz::ssh::ClientKexInit(settings, true).value());
  }();
  return offer;
}

// Key pairs are made once: the fuzzed part is the server's side.
dz::ssh::KexMethod& Method(std::size_t i) {
  static std::unique_ptr<dz::ssh::KexMethod> methods[3] = {
      std::move(dz::ssh::NewKexMethod("curve25519-sha256@libssh.org").value()),
      std::move(dz::ssh::NewKexMethod("ecdh-sha2-nistp256").value()),
      std::move(dz::ssh::NewKexMethod("ecdh-sha2-nistp521").value()),
  };
  return *methods[i % 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ByteView input(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto server = dz::ssh::ParseKexInit(input);
      if (server) {
        auto agreed = dz::ssh::NegotiateAlgorithms(OurOffer(), *server);
        if (agreed) (void)dz::ssh::ServerGuessWrong(*server, *agreed);
      }
      break;
    }
    case 1:
    case 2: {
      bool dh = data[0] % 3 == 2;
      auto reply = dz::ssh::ParseKexReply(input, dh);
      if (!reply) break;
      static const std::uint8_t kHash[32] = {1, 2, 3};
      for (const std::string& algorithm : dz::ssh::SupportedHostKeys()) {
        (void)dz::ssh::VerifyHostKeySignature(algorithm, reply->host_key, reply->signature,
                                              ByteView(kHash, sizeof kHash));
      }
      if (!dh) (void)Method(data[0] / 3).SharedSecret(reply->server_public);
      break;
    }
  }
  return 0;
}
