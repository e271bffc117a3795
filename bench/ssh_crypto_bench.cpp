// Throughput of the packet layer per cipher and MAC: framing, encryption and
// MAC of 32 KiB payloads, and the reverse (length, MAC check, decryption).
// Run through bench/ssh_crypto.sh for OpenSSL's raw figures next to it.

#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ssh/cipher_table.h"
#include "ssh/packet_cipher.h"
#include "ssh/packet_reader.h"
#include "ssh/packet_writer.h"

namespace {

using dz::ssh::Bytes;

constexpr std::size_t kPayloadBytes = 32 * 1024;
// One pass of BM_Open covers 64 packets of 32 KiB, 2 MiB of payload, which spreads the cost of its
// per-pass setup.
constexpr int kPacketsPerBatch = 64;

// An empty `mac` goes with the ciphers that authenticate packets themselves (GCM and Poly1305).
struct Suite {
  const char* cipher;
  const char* mac;
};

constexpr Suite kSuites[] = {
    {"aes128-gcm@openssh.com", ""},
    {"chacha20-poly1305@openssh.com", ""},
    {"aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
    {"aes128-ctr", "hmac-sha2-256"},
    {"aes128-ctr", "hmac-sha1"},
    {"aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
};

// Draws new random keys on every call, so two ends that must understand each other have to share
// one result.
dz::ssh::DirectionKeys Keys(const Suite& s) {
  dz::ssh::DirectionKeys k;
  k.cipher = s.cipher;
  k.mac = s.mac;
  k.key = Bytes(dz::ssh::CipherKeySize(k.cipher));
  k.iv = Bytes(dz::ssh::CipherIvSize(k.cipher));
  k.mac_key = Bytes(dz::ssh::MacKeySize(k.mac));
  for (Bytes* b : {&k.key, &k.iv, &k.mac_key}) {
    if (!b->empty()) RAND_bytes(b->data(), static_cast<int>(b->size()));
  }
  return k;
}

std::unique_ptr<dz::ssh::PacketCipher> Cipher(const Suite& s, bool encrypt) {
  auto c = dz::ssh::NewPacketCipher(Keys(s), encrypt);
  if (!c) std::abort();
  return std::move(*c);
}

void BM_Seal(benchmark::State& state, Suite suite) {
  dz::ssh::PacketWriter writer;
  writer.SetCipher(Cipher(suite, true));
  Bytes payload(kPayloadBytes, 'p');
  Bytes out;
  // Room for the payload plus framing; clear() keeps the capacity, so the timed loop doesn't
  // measure growth of the buffer.
  out.reserve(2 * kPayloadBytes);
  for (auto _ : state) {
    out.clear();
    writer.Encode(payload, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts payload only, so padding, length and MAC bytes lower the figure instead of adding to
  // it.
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
}

void BM_Open(benchmark::State& state, Suite suite) {
  // The same keys on both sides, so that the MAC checks pass.
  dz::ssh::DirectionKeys keys = Keys(suite);
  auto make = [&](bool encrypt) { return std::move(*dz::ssh::NewPacketCipher(keys, encrypt)); };
  dz::ssh::PacketWriter writer;
  writer.SetCipher(make(true));
  Bytes payload(kPayloadBytes, 'p');
  Bytes stream;
  for (int i = 0; i < kPacketsPerBatch; ++i) writer.Encode(payload, stream);
  for (auto _ : state) {
    // The stream starts at the first packet's cipher state and sequence number, so each pass needs
    // a new reader and cipher; one that had already read the batch would fail on its second pass.
    dz::ssh::PacketReader reader;
    reader.SetCipher(make(false));
    reader.Append(stream);
    for (int i = 0; i < kPacketsPerBatch; ++i) {
      auto next = reader.Next();
      // Stops on an error and also on an incomplete packet, since the whole batch was appended.
      if (!next || !*next) std::abort();
      benchmark::DoNotOptimize((*next)->data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kPacketsPerBatch * kPayloadBytes);
}

void Register() {
  for (const Suite& s : kSuites) {
    // Gives "aes128-ctr+hmac-sha1", or the cipher alone when the MAC is empty.
    std::string name = std::string(s.cipher) + (s.mac[0] ? std::string("+") + s.mac : "");
    benchmark::RegisterBenchmark(("seal/" + name).c_str(), BM_Seal, s);
    benchmark::RegisterBenchmark(("open/" + name).c_str(), BM_Open, s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the run, which sees only benchmarks registered by then.
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
