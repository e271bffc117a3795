// The CONNECT and SOCKS5 handshakes against a loopback peer that plays a
// proxy's scripted answer and records what the client sent.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "transport/http_proxy_connect.h"
#include "transport/socks5_connect.h"
#include "websocket_test_peer.h"

namespace dz {
namespace {

using asio::ip::tcp;
using testing::Await;
// With as_tuple an asio operation yields its error code as the first element of a tuple instead of
// throwing, so Peer can treat the client's disconnect as an ordinary end.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

class ProxyHandshakeTest : public ::testing::Test {
 protected:
  // A proxy URL for the peer, e.g. Proxy("http://u:p@") for credentials.
  ProxyChoice Proxy(const std::string& scheme_and_user) {
    // The callback gives the same answer to every lookup, so the choice depends on the URL built
    // here and not on the settings of the machine that runs the test.
    auto choice =
        ChooseProxy("https://svc.test", scheme_and_user + "127.0.0.1:" + std::to_string(Port()),
                    [](std::string_view) { return std::string(); });
    EXPECT_TRUE(choice) << choice.error().Text();
    return *choice;
  }

  // The acceptor is bound to port 0, which lets the system pick a free port; it can be learned
  // only from the bound socket.
  int Port() const { return acceptor_.local_endpoint().port(); }

  // Runs `handshake` on a connection to a peer that writes `answer` at once,
  // then closes when `close_after_answer` or else keeps reading until the
  // client closes. Returns the outcome; `sent_` gets what the client wrote.
  template <typename Handshake>
  Status Run(const std::string& answer, bool close_after_answer, Handshake handshake) {
    // Start comes first so that the peer is ready once io_ runs. The blocking connect below works
    // although io_ is not running yet: the acceptor already listens, and the kernel queues the
    // connection until Await drives the peer's accept.
    auto peer = testing::Start(io_, Peer(answer, close_after_answer));
    tcp::socket socket(io_);
    socket.connect(acceptor_.local_endpoint());
    auto outcome = Await(io_, handshake(socket));
    // The peer's read loop ends only on a read error, so the client has to close before the wait
    // below can succeed. That wait also ensures sent_ is complete before a test looks at it.
    socket.close();
    EXPECT_TRUE(testing::RunUntil(io_, [&] { return peer->has_value(); }));
    // An empty outcome means that Await gave up. It becomes an error whose text matches no
    // expected one, so a hanging handshake fails its case.
    return outcome ? *outcome : Status(Error("time-out"));
  }

  // The answer is taken by value so that the coroutine frame owns the bytes its write buffer
  // points to while it is suspended.
  asio::awaitable<bool> Peer(std::string answer, bool close_after_answer) {
    auto [ec, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (ec) co_return false;
    // The whole script goes out before anything is read, so the replies to several SOCKS5 steps
    // may be waiting together. A client that read past the reply it needs and dropped the rest
    // would lose the next one.
    co_await asio::async_write(socket, asio::buffer(answer), kAsTuple);
    // Only the sending half is shut down: the client sees the end of the stream after the answer,
    // while this side can still record what the client writes.
    if (close_after_answer) socket.shutdown(tcp::socket::shutdown_send);
    // The runs of one test share sent_, so each starts by dropping what the previous one recorded.
    sent_.clear();
    for (;;) {
      char buffer[512];
      auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kAsTuple);
      sent_.append(buffer, n);
      if (read_ec) co_return true;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::string sent_;
};

TEST_F(ProxyHandshakeTest, ConnectAnswers) {
  const struct {
    std::string user;  // before the proxy's address in its URL
    std::string answer;
    bool close;
    std::string error;  // "" for success; "P" stands for the proxy URL shown
  } cases[] = {
      {"http://", "HTTP/1.1 200 Connection established\r\n\r\n", false, ""},
      {"http://", "HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n", false, ""},
      {"http://",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n<html>",
       true,
       "proxy P refused CONNECT svc.test:443: 407 Proxy Authentication Required (the proxy wants "
       "credentials: user:password@ in the proxy URL)"},
      {"http://bob:se%20cr%3Aet@", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", true,
       "proxy P refused CONNECT svc.test:443: 407 Proxy Authentication Required (the proxy did not "
       "accept the credentials in the proxy URL)"},
      {"http://", "HTTP/1.1 403 Access violation\r\n\r\n", true,
       "proxy P refused CONNECT svc.test:443: 403 Access violation"},
      {"http://", "HTTP/1.1 502\r\n\r\n", true, "proxy P refused CONNECT svc.test:443: 502"},
      {"http://", "HTTP/1.1 403 OK \x1b]0;title\x07\x1b[2J\xe2\x80\xae\r\n\r\n", true,
       "proxy P refused CONNECT svc.test:443: 403 OK \\x1b]0;title\\x07\\x1b[2J\\u202e"},
      {"http://", "SSH-2.0-OpenSSH_9.2\r\n", false, "proxy P: malformed answer to CONNECT"},
      {"http://", "HTTP/1.1 2xx fine\r\n\r\n", false,
       "proxy P: malformed answer to CONNECT: \"HTTP/1.1 2xx fine\""},
      {"http://", "HTTP/1.1 200 Connection est", true,
       "proxy P: connection closed before the answer to CONNECT was complete"},
      {"http://", "", true, "proxy P: connection closed before the answer to CONNECT was complete"},
  };
  for (const auto& c : cases) {
    const ProxyChoice proxy = Proxy(c.user);
    const Status outcome = Run(c.answer, c.close, [&](tcp::socket& s) {
      return HttpProxyConnect(s, proxy, "svc.test:443");
    });
    std::string expected = c.error;
    // "proxy " is six characters long, so at + 6 is the placeholder P, and one character is
    // replaced by the URL as the error shows it. Success cases have no such text and stay empty.
    if (const auto at = expected.find("proxy P"); at != std::string::npos) {
      expected.replace(at + 6, 1, proxy.shown);
    }
    EXPECT_EQ(outcome ? "" : outcome.error().Text(), expected) << c.answer;
    if (!outcome) {
      // The URL spells the password with percent escapes; its decoded form begins with "se cr",
      // which must not turn up in an error text.
      EXPECT_EQ(outcome.error().Text().find("se cr"), std::string::npos);
      // Refused credentials (or none) are a refusal that waiting cannot fix.
      const bool credentials = expected.find("credentials") != std::string::npos;
      // The comparison works both ways: the two 407 cases must be kRefused, and the rest, such as
      // 403, 502 or a closed connection, must not be.
      EXPECT_EQ(outcome.error().Kind() == ErrorKind::kRefused, credentials) << c.answer;
    }
    std::string request = "CONNECT svc.test:443 HTTP/1.1\r\nHost: svc.test:443\r\n";
    if (proxy.has_credentials) request += "Proxy-Authorization: Basic Ym9iOnNlIGNyOmV0\r\n";
    // The request is compared whole, for failures too, so a second attempt or extra bytes after
    // the blank line would show up here.
    EXPECT_EQ(sent_, request + "\r\n") << c.answer;
  }
}

// Takes ints because a value such as 0xFF in braces would be a narrowing error for a signed char.
// Zero bytes are kept as well, where a C string would end at the first.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST_F(ProxyHandshakeTest, Socks5Answers) {
  const std::string bound_v4 = Bytes({1, 127, 0, 0, 1, 0x1F, 0x90});
  // Version 5, command 1 (connect), a reserved zero, address type 3 (domain name), and the length
  // 8 of "svc.test"; the port bytes 0x01 0xBB are 443.
  const std::string by_name = Bytes({5, 1, 0, 3, 8}) + "svc.test" + Bytes({1, 0xBB});
  // The login message has its own version, 1, and then each text behind its length: 3 for "bob"
  // and 8 for the decoded password.
  const std::string login = Bytes({1, 3}) + "bob" + Bytes({8}) + "se cr:et";
  // Each answer strings together the replies to the successive steps. With credentials, 5 2 picks
  // the password method, 1 0 accepts the login and 5 0 0 opens the connect reply, whose bound
  // address may be IPv4, a name or IPv6 (16 bytes and a 2-byte port, hence 18 zeros). The client
  // offers methods 0 and 2 when it has credentials, otherwise only 0.
  const struct {
    std::string user;  // the proxy URL's scheme and user information
    std::string host;
    std::string answer;
    std::string sent;
    std::string error;  // "" for success; "P" stands for the proxy URL shown
  } cases[] = {
      {"socks5h://", "svc.test", Bytes({5, 0, 5, 0, 0}) + bound_v4, Bytes({5, 1, 0}) + by_name, ""},
      {"socks5h://bob:se%20cr%3Aet@", "svc.test",
       Bytes({5, 2, 1, 0, 5, 0, 0, 3, 4}) + "name" + Bytes({0, 80}),
       Bytes({5, 2, 0, 2}) + login + by_name, ""},
      {"socks5://", "10.1.2.3", Bytes({5, 0, 5, 0, 0, 4}) + std::string(18, '\0'),
       Bytes({5, 1, 0, 5, 1, 0, 1, 10, 1, 2, 3, 1, 0xBB}), ""},
      {"socks5h://bob:se%20cr%3Aet@", "svc.test", Bytes({5, 2, 1, 1}), Bytes({5, 2, 0, 2}) + login,
       "proxy P refused the user name and password in the proxy URL"},
      {"socks5h://", "svc.test", Bytes({5, 0xFF}), Bytes({5, 1, 0}),
       "proxy P wants credentials: user:password@ in the proxy URL"},
      {"socks5h://", "svc.test", Bytes({5, 0, 5, 5, 0}) + bound_v4, Bytes({5, 1, 0}) + by_name,
       "proxy P could not connect to svc.test:443: connection refused"},
      {"socks5h://", "svc.test", Bytes({5, 0, 5, 2, 0}) + bound_v4, Bytes({5, 1, 0}) + by_name,
       "proxy P could not connect to svc.test:443: connection not allowed by ruleset"},
      // A refusal is read without the address that would follow it.
      {"socks5h://", "svc.test", Bytes({5, 0, 5, 1, 0, 0}), Bytes({5, 1, 0}) + by_name,
       "proxy P could not connect to svc.test:443: general SOCKS server failure"},
      {"socks5h://", "svc.test", Bytes({5, 0, 5, 0, 0, 9}), Bytes({5, 1, 0}) + by_name,
       "proxy P: malformed SOCKS5 answer (is it a SOCKS5 proxy?)"},
      {"socks5h://", "svc.test", "HTTP/1.1 400 Bad Request\r\n\r\n", Bytes({5, 1, 0}),
       "proxy P: malformed SOCKS5 answer (is it a SOCKS5 proxy?)"},
      {"socks5h://", "svc.test", Bytes({5, 0, 5, 0}), Bytes({5, 1, 0}) + by_name,
       "proxy P: connection closed during the SOCKS5 handshake"},
  };
  for (const auto& c : cases) {
    const ProxyChoice proxy = Proxy(c.user);
    // The peer ends its side after every answer, so a reply cut short, such as 5 0 in place of a
    // full connect reply, surfaces as a closed connection and not as a time-out.
    const Status outcome =
        Run(c.answer, true, [&](tcp::socket& s) { return Socks5Connect(s, proxy, c.host, "443"); });
    std::string expected = c.error;
    if (const auto at = expected.find("proxy P"); at != std::string::npos) {
      expected.replace(at + 6, 1, proxy.shown);
    }
    EXPECT_EQ(outcome ? "" : outcome.error().Text(), expected) << c.user << " " << c.host;
    if (!outcome) {
      // Both words are needed: the text for a rejected login speaks only of a password. A ruleset
      // refusal mentions neither and so must not be kRefused.
      const bool credentials = expected.find("password") != std::string::npos ||
                               expected.find("credentials") != std::string::npos;
      EXPECT_EQ(outcome.error().Kind() == ErrorKind::kRefused, credentials) << c.user;
    }
    // Also pins where the client stops: after a rejected login or an unusable method choice, no
    // connect request may follow.
    EXPECT_EQ(sent_, c.sent) << c.user << " " << c.host;
  }
}

}  // namespace
}  // namespace dz
