#include "ssh/packet_writer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "ssh/packet_reader.h"

namespace dz::ssh {
namespace {

constexpr std::size_t kLengthBytes = 4;
// Random bytes drawn at once for padding, so that small packets do not each
// pay for a call into the random generator.
constexpr std::size_t kRandomPoolBytes = 4096;

}  // namespace

PacketWriter::PacketWriter()
    : cipher_(NewPlainCipher()), random_pool_(kRandomPoolBytes), random_used_(kRandomPoolBytes) {}

std::size_t PacketWriter::Encode(ByteView payload, Bytes& out) {
  std::size_t block = cipher_->BlockSize();
  std::size_t unpadded = 1 + payload.size() + (cipher_->LengthOutsideBlocks() ? 0 : kLengthBytes);
  std::size_t padding = block - unpadded % block;
  if (padding < kMinPadding) padding += block;
  std::size_t length = 1 + payload.size() + padding;
  std::size_t total = kLengthBytes + length + cipher_->TagSize();

  std::size_t at = out.size();
  out.resize(at + total);
  std::uint8_t* p = out.data() + at;
  StoreBe32(p, static_cast<std::uint32_t>(length));
  p[kLengthBytes] = static_cast<std::uint8_t>(padding);
  if (!payload.empty()) std::memcpy(p + kLengthBytes + 1, payload.data(), payload.size());
  FillPadding(p + kLengthBytes + 1 + payload.size(), padding);
  cipher_->Seal(seq_, p, kLengthBytes + length, p + kLengthBytes + length);
  ++seq_;
  return total;
}

void PacketWriter::FillPadding(std::uint8_t* p, std::size_t n) {
  if (random_used_ + n > random_pool_.size()) {
    if (RAND_bytes(random_pool_.data(), static_cast<int>(random_pool_.size())) != 1) {
      // Padding only hides lengths; a failing generator must not stop traffic.
      std::fill(random_pool_.begin(), random_pool_.end(), 0);
    }
    random_used_ = 0;
  }
  std::memcpy(p, random_pool_.data() + random_used_, n);
  random_used_ += n;
}

}  // namespace dz::ssh
