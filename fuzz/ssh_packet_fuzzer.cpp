// Feeds arbitrary bytes, in arbitrary chunks, to the packet reader under the
// plaintext state and under each cipher and MAC with fixed keys; and checks
// that whatever is framed by the writer comes back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ssh/cipher_table.h"
#include "ssh/packet_cipher.h"
#include "ssh/packet_reader.h"
#include "ssh/packet_writer.h"

namespace {

using dz::ssh::Bytes;
using dz::ssh::ByteView;
using dz::ssh::DirectionKeys;

struct Suite {
  const char* cipher;
  const char* mac;
};

constexpr Suite kSuites[] = {
    {"aes128-gcm@openssh.com", ""},
    {"chacha20-poly1305@openssh.com", ""},
    {"aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
    {"aes192-ctr", "hmac-sha2-256"},
    {"aes256-ctr", "hmac-sha1"},
    {"aes128-ctr", "hmac-sha1-96"},
};
constexpr std::size_t kSuiteCount = sizeof(kSuites) / sizeof(kSuites[0]);

DirectionKeys FixedKeys(const Suite& s) {
  DirectionKeys k;
  k.cipher = s.cipher;
  k.mac = s.mac;
  k.key = Bytes(dz::ssh::CipherKeySize(k.cipher), 0x11);
  k.iv = Bytes(dz::ssh::CipherIvSize(k.cipher), 0x22);
  k.mac_key = Bytes(dz::ssh::MacKeySize(k.mac), 0x33);
  return k;
}

// Index 0 is the plaintext state, then one per suite.
std::unique_ptr<dz::ssh::PacketCipher> MakeCipher(std::size_t index, bool encrypt) {
  if (index == 0) return dz::ssh::NewPlainCipher();
  auto c = dz::ssh::NewPacketCipher(FixedKeys(kSuites[index - 1]), encrypt);
  if (!c) std::abort();
  return std::move(*c);
}

void DecodeStream(std::size_t index, std::size_t chunk, ByteView data) {
  dz::ssh::PacketReader reader;
  reader.SetCipher(MakeCipher(index, false));
  for (std::size_t at = 0; at < data.size();) {
    std::size_t n = std::min(chunk, data.size() - at);
    reader.Append(data.subspan(at, n));
    at += n;
    for (;;) {
      auto next = reader.Next();
      if (!next) return;
      if (!*next) break;
      // Touch every payload byte so that the sanitizers see any overread.
      volatile std::uint8_t sink = 0;
      for (std::uint8_t b : **next) sink = sink ^ b;
    }
  }
}

void RoundTrip(std::size_t index, ByteView payload) {
  Bytes stream;
  dz::ssh::PacketWriter writer;
  writer.SetCipher(MakeCipher(index, true));
  writer.Encode(payload, stream);
  writer.Encode(payload, stream);
  dz::ssh::PacketReader reader;
  reader.SetCipher(MakeCipher(index, false));
  reader.Append(stream);
  for (int i = 0; i < 2; ++i) {
    auto next = reader.Next();
    if (!next || !*next ||
        !std::equal((*next)->begin(), (*next)->end(), payload.begin(), payload.end())) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t index = data[0] % (kSuiteCount + 1);
  std::size_t chunk = 1 + data[1];
  ByteView rest(data + 2, size - 2);
  DecodeStream(index, chunk, rest);
  if (rest.size() <= dz::ssh::kMaxPacketLength / 2) RoundTrip(index, rest);
  return 0;
}
