#include "ssh/kex_init.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace dz::ssh {
namespace {

// Whether a terminal could act on `text`: a C0 control (ESC among them), DEL,
// a C1 control, or a byte that is not UTF-8 (which an 8-bit terminal may read
// as C1).
bool HasControl(std::string_view text) {
  while (!text.empty()) {
    std::uint32_t code = 0;
    const std::size_t len = DecodeUtf8(text, code);
    if (len == 0 || code < 0x20 || (code >= 0x7f && code <= 0x9f)) return true;
    text.remove_prefix(len);
  }
  return false;
}

KexInitMsg OurOffer() {
  ClientSettings settings;
  settings.kex_algorithms = {"curve25519-sha256@libssh.org"};
  settings.host_key_algorithms = {"ssh-ed25519"};
  settings.ciphers = {"aes128-ctr"};
  settings.macs = {"hmac-sha2-256"};
  return ClientKexInit(settings, true).value();
}

// The server's names reach our log only escaped, and the error still says
// which negotiation failed and what either side offered.
TEST(NegotiateAlgorithms, ShowsTheServersHostileNamesEscaped) {
  using Names = std::vector<std::string>;
  const struct {
    Names KexInitMsg::*field;
    Names names;
    std::string failed;
    std::string client_offered;
    std::string server_offered;
  } cases[] = {
      {&KexInitMsg::cipher_s2c,
       {"\x1b]0;pwned\x07\x1b[2J"},
       "server to client cipher",
       "[aes128-ctr]",
       "[\\x1b]0;pwned\\x07\\x1b[2J]"},
      {&KexInitMsg::kex,
       {"bell\x07", "x"},
       "key exchange",
       "[curve25519-sha256@libssh.org kex-strict-c-v00@openssh.com]",
       "[bell\\x07 x]"},
      {&KexInitMsg::host_key,
       {"ssh-ed25519\r\nFake log line"},
       "host key",
       "[ssh-ed25519]",
       "[ssh-ed25519\\r\\nFake log line]"},
      {&KexInitMsg::mac_c2s, {"del\x7f"}, "client to server MAC", "[hmac-sha2-256]", "[del\\x7f]"},
      {&KexInitMsg::compression_s2c,
       {"csi\xc2\x9b"
        "2J",
        "raw\x9b"
        "2J"},
       "server to client compression",
       "[none]",
       "[csi\\u009b2J raw\\x9b2J]"},
      {&KexInitMsg::cipher_c2s,
       {"\xff\xfe\xc3"},
       "client to server cipher",
       "[aes128-ctr]",
       "[\\xff\\xfe\\xc3]"},
      // The server offering our strict key exchange marker as its method.
      {&KexInitMsg::kex,
       {"\x1b[2J", kStrictKexClient},
       "key exchange",
       "[curve25519-sha256@libssh.org kex-strict-c-v00@openssh.com]",
       "[\\x1b[2J kex-strict-c-v00@openssh.com]"},
  };
  const KexInitMsg ours = OurOffer();
  for (const auto& c : cases) {
    KexInitMsg server = ours;
    server.*c.field = c.names;
    auto parsed = ParseKexInit(EncodeKexInit(server));
    ASSERT_TRUE(parsed) << parsed.error().Text();
    auto agreed = NegotiateAlgorithms(ours, *parsed);
    ASSERT_FALSE(agreed) << c.failed;
    const std::string& text = agreed.error().Text();
    EXPECT_FALSE(HasControl(text)) << text;
    EXPECT_EQ(text, "ssh: no common algorithm for " + c.failed + "; client offered: " +
                        c.client_offered + ", server offered: " + c.server_offered);
  }
}

}  // namespace
}  // namespace dz::ssh
