// Parses arbitrary bytes as the server's key exchange messages: KEXINIT (and
// negotiation against our offer), the ECDH and DH replies, the host key blobs
// and signatures inside them, and the server's public value. Whatever the
// server sends, no error text may carry a byte a terminal would act on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/utf8.h"
#include "ssh/client.h"
#include "ssh/host_key.h"
#include "ssh/kex_init.h"
#include "ssh/kex_method.h"

namespace {

using dz::ssh::ByteView;

// Aborts when `text` holds a C0 control (ESC among them), DEL, a C1 control,
// or a byte that is not UTF-8 (which an 8-bit terminal may read as C1).
void CheckShown(std::string_view text) {
  while (!text.empty()) {
    std::uint32_t code = 0;
    const std::size_t len = dz::DecodeUtf8(text, code);
    if (len == 0 || code < 0x20 || (code >= 0x7f && code <= 0x9f)) std::abort();
    text.remove_prefix(len);
  }
}

template <typename T>
void CheckShown(const dz::Result<T>& result) {
  if (!result) CheckShown(result.error().Text());
}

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
      CheckShown(server);
      if (server) {
        auto agreed = dz::ssh::NegotiateAlgorithms(OurOffer(), *server);
        CheckShown(agreed);
        if (agreed) (void)dz::ssh::ServerGuessWrong(*server, *agreed);
      }
      break;
    }
    case 1:
    case 2: {
      bool dh = data[0] % 3 == 2;
      auto reply = dz::ssh::ParseKexReply(input, dh);
      CheckShown(reply);
      if (!reply) break;
      static const std::uint8_t kHash[32] = {1, 2, 3};
      for (const std::string& algorithm : dz::ssh::SupportedHostKeys()) {
        CheckShown(dz::ssh::VerifyHostKeySignature(algorithm, reply->host_key, reply->signature,
                                                   ByteView(kHash, sizeof kHash)));
      }
      if (!dh) CheckShown(Method(data[0] / 3).SharedSecret(reply->server_public));
      break;
    }
  }
  return 0;
}
