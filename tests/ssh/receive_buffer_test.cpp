#include "ssh/receive_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dz::ssh {
namespace {

constexpr std::size_t kHeaderBytes = 9;  // a data message's type, channel and length

// A data message carrying `payload`, as the connection hands it to a channel.
Bytes Packet(const std::string& payload) {
  Bytes packet(kHeaderBytes + payload.size(), 0);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    packet[kHeaderBytes + i] = static_cast<std::uint8_t>(payload[i]);
  }
  return packet;
}

TEST(ReceiveBuffer, AWindowFullOfMessagesCostsLittleMoreThanTheWindow) {
  constexpr std::size_t kWindow = 2 * 1024 * 1024;
  // Message sizes, repeated until the window is full: tiny ones, and small
  // ones between packets large enough to be kept as they are.
  const std::vector<std::vector<std::size_t>> patterns = {{1}, {4096, 1}, {32768, 3}, {70000, 1}};
  for (const auto& sizes : patterns) {
    ReceiveBuffer buffer;
    std::size_t filled = 0;
    for (std::size_t i = 0; filled < kWindow; ++i) {
      const std::size_t size = std::min(sizes[i % sizes.size()], kWindow - filled);
      buffer.Append(Packet(std::string(size, static_cast<char>('a' + i % 26))), kHeaderBytes);
      filled += size;
    }
    // Beyond the data: each kept packet's header and record, and one chunk's room.
    EXPECT_LE(buffer.HeldBytes(), kWindow + kWindow / 64 + 64 * 1024) << sizes[0];

    std::vector<std::uint8_t> out(kWindow + 1);
    EXPECT_EQ(buffer.Take(out), kWindow);
    EXPECT_TRUE(buffer.Empty());
  }
}

TEST(ReceiveBuffer, MixedSizesComeOutInOrderThroughAnySizeOfRead) {
  std::string sent;
  ReceiveBuffer buffer;
  std::size_t held_payload = 0;
  for (const std::size_t size : {1, 100, 5000, 3, 40000, 4095, 4096, 70000, 2}) {
    std::string payload;
    for (std::size_t i = 0; i < size; ++i) payload += static_cast<char>((sent.size() + i) % 251);
    sent += payload;
    held_payload += size;
    buffer.Append(Packet(payload), kHeaderBytes);
  }
  // Large payloads keep their packet; each costs its header and record beyond the data.
  EXPECT_LE(buffer.HeldBytes(), held_payload + 2 * 64 * 1024);

  std::string received;
  for (std::size_t step = 1; !buffer.Empty(); step = step * 3 + 1) {
    std::vector<std::uint8_t> out(step);
    const std::size_t n = buffer.Take(out);
    received.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace dz::ssh
