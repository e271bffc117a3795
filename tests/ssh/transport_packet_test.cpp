// The packet layer on its own: every cipher and MAC round-trips packets of any
// size through a reader fed in odd chunks, and refuses tampered or malformed
// packets before handing out a payload.

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "ssh/cipher_table.h"
#include "ssh/packet_cipher.h"
#include "ssh/packet_reader.h"
#include "ssh/packet_writer.h"

namespace dz::ssh {
namespace {

// A size of zero gives an empty result without calling RAND_bytes.
Bytes RandomBytes(std::size_t n) {
  Bytes b(n);
  if (n > 0) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// The MAC key is sized from k.mac, not from the `mac` argument: an AEAD cipher authenticates by
// itself, so its MAC name is cleared first and must stay cleared before that lookup.
DirectionKeys Keys(const std::string& cipher, const std::string& mac) {
  DirectionKeys k;
  k.cipher = cipher;
  k.mac = IsAeadCipher(cipher) ? "" : mac;
  k.key = RandomBytes(CipherKeySize(cipher));
  k.iv = RandomBytes(CipherIvSize(cipher));
  k.mac_key = RandomBytes(MacKeySize(k.mac));
  return k;
}

struct Suite {
  std::string cipher;
  std::string mac;
};

// An AEAD cipher appears once with an empty MAC name; any other cipher is paired with each
// supported MAC.
std::vector<Suite> AllSuites() {
  std::vector<Suite> suites;
  for (const std::string& cipher : SupportedCiphers()) {
    if (IsAeadCipher(cipher)) {
      suites.push_back({cipher, ""});
      continue;
    }
    for (const std::string& mac : SupportedMacs()) suites.push_back({cipher, mac});
  }
  return suites;
}

// A writer and a reader sharing fresh keys.
struct Pair {
  PacketWriter writer;
  PacketReader reader;
  explicit Pair(const Suite& s) {
    // Both ends must come from this one set: a second Keys() call would draw different random
    // keys. The flag is true for the writing side and false for the reading side.
    DirectionKeys keys = Keys(s.cipher, s.mac);
    writer.SetCipher(std::move(NewPacketCipher(keys, true).value()));
    reader.SetCipher(std::move(NewPacketCipher(keys, false).value()));
  }
};

TEST(TransportPacketTest, EverySuiteRoundTripsThroughOddChunks) {
  const std::size_t sizes[] = {1, 15, 16, 17, 1000, 32768, 70000};
  for (const Suite& suite : AllSuites()) {
    SCOPED_TRACE(suite.cipher + " " + suite.mac);
    // One pair carries all the sizes, so cipher state and sequence numbers must stay in step from
    // packet to packet.
    Pair p(suite);
    Bytes stream;
    std::vector<Bytes> sent;
    for (std::size_t size : sizes) {
      sent.push_back(Bytes(size, 'A'));
      p.writer.Encode(sent.back(), stream);
    }
    // Encrypted: no run of the plaintext survives.
    Bytes run(16, 'A');
    EXPECT_EQ(std::search(stream.begin(), stream.end(), run.begin(), run.end()), stream.end());

    std::size_t received = 0;
    for (std::size_t at = 0; at < stream.size();) {
      // Chunks start at 7, 14, 28 and 56 bytes and never exceed 5006, so their edges fall without
      // regard to packet boundaries; the minimum trims the last one.
      std::size_t n = std::min<std::size_t>(7 + at % 5000, stream.size() - at);
      p.reader.Append(ByteView(stream).subspan(at, n));
      at += n;
      // A chunk may complete several packets or none, so drain until Next() succeeds with an empty
      // value, which means more bytes are needed.
      for (;;) {
        auto next = p.reader.Next();
        ASSERT_TRUE(next.ok()) << next.error().Text();
        if (!*next) break;
        // Guards the index into `sent` should the reader yield an extra packet.
        ASSERT_LT(received, sent.size());
        EXPECT_TRUE(std::equal((*next)->begin(), (*next)->end(), sent[received].begin(),
                               sent[received].end()));
        ++received;
      }
    }
    EXPECT_EQ(received, sent.size());
    EXPECT_EQ(p.reader.Sequence(), p.writer.Sequence());
  }
}

TEST(TransportPacketTest, TamperedPacketsFailAuthentication) {
  for (const Suite& suite : AllSuites()) {
    SCOPED_TRACE(suite.cipher + " " + suite.mac);
    // A body byte, then the last byte (of the tag, or of the MAC).
    for (bool at_end : {false, true}) {
      Pair p(suite);
      Bytes packet;
      p.writer.Encode(Bytes(100, 'x'), packet);
      // Byte 40 lies in the payload, which follows 4 length bytes and 1 padding-length byte.
      // Damaging the length instead could fail as a framing error or leave the reader waiting.
      std::size_t pos = at_end ? packet.size() - 1 : 40;
      packet[pos] ^= 0x01;
      p.reader.Append(packet);
      auto next = p.reader.Next();
      ASSERT_FALSE(next.ok()) << "byte " << pos;
      EXPECT_EQ(next.error().Text(), "ssh: MAC failure");
    }
    // Replayed under the next sequence number.
    Pair p(suite);
    Bytes first;
    p.writer.Encode(Bytes(10, 'x'), first);
    p.reader.Append(first);
    ASSERT_TRUE(p.reader.Next().ok());
    p.reader.Append(first);
    auto replay = p.reader.Next();
    // A wrongly decrypted length may just make the reader wait for more bytes, so an error or no
    // packet both pass; only a delivered payload fails.
    EXPECT_FALSE(replay.ok() && *replay);
  }
}

TEST(TransportPacketTest, MalformedFramingIsRefused) {
  // Each length is big-endian: {0, 4, 0, 12} is 4 * 65536 + 12 = 262156. With its 4 length bytes
  // that is still a multiple of 8, so only the limit is broken, whereas 4 + 6 = 10 breaks
  // alignment.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"length zero", {0, 0, 0, 0, 0, 0, 0, 0}, "ssh: invalid packet length 0"},
      {"length over the limit", {0, 4, 0, 12, 0, 0, 0, 0}, "ssh: invalid packet length 262156"},
      {"length not block aligned",
       {0, 0, 0, 6, 4, 0, 0, 0, 0, 0},
       "ssh: packet length 6 is not a multiple of the cipher block size"},
      {"padding under four",
       {0, 0, 0, 12, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       "ssh: invalid padding length 3"},
      {"padding past the packet",
       {0, 0, 0, 12, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       "ssh: invalid padding length 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No cipher is set, so the bytes are read as plaintext framing.
    PacketReader reader;
    reader.Append(c.bytes);
    auto next = reader.Next();
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace dz::ssh
