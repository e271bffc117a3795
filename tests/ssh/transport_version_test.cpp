// What the transport does with a server that misbehaves before any key is
// agreed: every case ends in an error value, never a hang or a crash.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "ssh/messages.h"
#include "ssh/packet_writer.h"
#include "ssh/transport.h"
#include "transport_test_util.h"

namespace dz::ssh {
namespace {

std::string PlainPacket(const Bytes& payload) {
  Bytes out;
  PacketWriter().Encode(payload, out);
  return std::string(out.begin(), out.end());
}

std::string RawLength(std::uint32_t length) {
  std::string s(4, '\0');
  StoreBe32(reinterpret_cast<std::uint8_t*>(s.data()), length);
  return s + std::string(16, '\0');
}

Bytes Disconnect(std::string_view text = "bye") {
  Bytes p;
  WireWriter w(p);
  w.Byte(SSH_MSG_DISCONNECT);
  w.Uint32(SSH_DISCONNECT_BY_APPLICATION);
  w.String(text);
  w.String("");
  return p;
}

TEST(TransportVersionTest, FailuresBeforeKeyExchange) {
  const std::string version = "SSH-2.0-peer\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> server;
    std::string error;
  } cases[] = {
      {"closed at once", {}, "EOF"},
      {"closed after the version line", {version}, "EOF"},
      {"line too long", {std::string(300, 'a')}, "ssh: overflow reading version string"},
      {"version line too long",
       {"SSH-2.0-" + std::string(250, 'v') + "\r\n"},
       "ssh: overflow reading version string"},
      {"disconnect", {version, PlainPacket(Disconnect())}, "ssh: disconnect, reason 11: bye"},
      {"disconnect text with escapes, long",
       {version, PlainPacket(Disconnect("\x1b[31mred\n" + std::string(1000, 'r')))},
       "ssh: disconnect, reason 11: \\x1b[31mred\\n" + std::string(503, 'r') + "..."},
      {"huge packet", {version + RawLength(0xFFFFFFFF)}, "ssh: invalid packet length 4294967295"},
      {"empty packet", {version + RawLength(0)}, "ssh: invalid packet length 0"},
      {"not a KEXINIT",
       {version, PlainPacket({SSH_MSG_SERVICE_ACCEPT})},
       "ssh: unexpected message type 6 before key exchange"},
      {"malformed KEXINIT",
       {version, PlainPacket({SSH_MSG_KEXINIT, 1, 2})},
       "ssh: malformed KEXINIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    std::string written;
    ClientSettings settings;
    settings.client_version = "SSH-revurur-o0.1-client";
    auto stream = std::make_unique<testing::ScriptStream>(c.server, &written);
    auto result = testing::RunFor(io, StartTransport(std::move(stream), settings));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().Text(), c.error);
    EXPECT_TRUE(written.starts_with("SSH-revurur-o0.1-client\r\n")) << written;
  }
}

// The client's identification line and KEXINIT need nothing from the server,
// so they leave in one write before its first byte arrives; lines a server
// sends before its own identification line are still skipped.
TEST(TransportVersionTest, VersionLineAndKexInitInOneWrite) {
  asio::io_context io;
  std::string written;
  std::vector<std::string> writes;
  ClientSettings settings;
  settings.client_version = "SSH-2.0-client";
  auto stream = std::make_unique<testing::ScriptStream>(
      std::vector<std::string>{"welcome\r\n", "to this host\r\n",
                               "SSH-2.0-peer\r\n" + PlainPacket(Disconnect())},
      &written, &writes);
  auto result = testing::RunFor(io, StartTransport(std::move(stream), settings));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().Text(), "ssh: disconnect, reason 11: bye");
  ASSERT_FALSE(writes.empty());
  const std::string version = "SSH-2.0-client\r\n";
  const std::string& first = writes[0];
  ASSERT_GT(first.size(), version.size() + 5);
  EXPECT_TRUE(first.starts_with(version));
  // One whole unencrypted packet: length, padding length, then KEXINIT.
  std::uint32_t length =
      LoadBe32(reinterpret_cast<const std::uint8_t*>(first.data()) + version.size());
  EXPECT_EQ(first.size(), version.size() + 4 + length);
  EXPECT_EQ(static_cast<std::uint8_t>(first[version.size() + 5]), SSH_MSG_KEXINIT);
}

}  // namespace
}  // namespace dz::ssh
