/*
 * Runs the client's side of a SOCKS5 handshake on a connected socket: greeting, optional login,
 * request, reply, strictly in that order, since each step depends on the answer before it.
 * Socks5Exchange does the reads and writes and words their failures, while the parsers of
 * socks5_answers.h judge the bytes. Each read asks for no more than the current answer still
 * needs, so the first bytes of the tunnel stay in the socket. The first failure ends the coroutine
 * and leaves the socket open for the caller to deal with.
 */
#include "transport/socks5_connect.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdint>
#include <vector>

#include "base/format.h"
#include "transport/socks5_answers.h"

namespace dz {
namespace {

using asio::ip::tcp;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr uint8_t kVersion = 5;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodPassword = 0x02;
constexpr uint8_t kPasswordVersion = 1;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kAddressIpv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIpv6 = 4;
constexpr std::size_t kMaxField = 255;  // one length byte

const char* ReplyText(int reply) {
  switch (reply) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown failure";
  }
}

// A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: "::1"
// and "443" give "[::1]:443". The result only goes into error texts, never to the proxy.
std::string Target(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

// The length is cut to one byte, so the caller must have checked the field against kMaxField: 256
// bytes would be announced as 0, and the proxy would misread all that follows.
void AppendField(std::vector<uint8_t>& out, std::string_view field) {
  out.push_back(static_cast<uint8_t>(field.size()));
  out.insert(out.end(), field.begin(), field.end());
}

// to_bytes() gives network byte order, which is what the request carries, so nothing is swapped
// here.
void AppendAddress(std::vector<uint8_t>& out, const asio::ip::address& address) {
  if (address.is_v4()) {
    out.push_back(kAddressIpv4);
    const auto bytes = address.to_v4().to_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  } else {
    out.push_back(kAddressIpv6);
    const auto bytes = address.to_v6().to_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
}

// One SOCKS5 exchange over a socket, each failure a text naming the proxy.
class Socks5Exchange {
 public:
  Socks5Exchange(tcp::socket& socket, const ProxyChoice& proxy) : socket_(socket), proxy_(proxy) {}

  asio::awaitable<Status> Write(const std::vector<uint8_t>& bytes) {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), kAsTuple);
    if (ec) co_return Failure(ec);
    co_return Ok();
  }

  // Completes only when all `size` bytes are in or the read failed, so the parsers never see a
  // half-filled buffer.
  asio::awaitable<Status> Read(uint8_t* into, std::size_t size) {
    auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(into, size), kAsTuple);
    if (ec) co_return Failure(ec);
    co_return Ok();
  }

  // The end of the stream gets its own text, as a proxy that hangs up in mid-handshake is a
  // different matter from a network error.
  Error Failure(const boost::system::error_code& ec) const {
    if (ec == asio::error::eof) {
      return MakeError("proxy %s: connection closed during the SOCKS5 handshake", proxy_.shown);
    }
    return MakeError("proxy %s: SOCKS5 handshake: %s", proxy_.shown, ec.message());
  }

  Error Malformed() const {
    return MakeError("proxy %s: malformed SOCKS5 answer (is it a SOCKS5 proxy?)", proxy_.shown);
  }

 private:
  // Both are references, so the socket and the proxy choice must outlive the exchange, including
  // the times when the coroutine is suspended.
  tcp::socket& socket_;
  const ProxyChoice& proxy_;
};

}  // namespace

Error Socks5ConnectFailed(const ProxyChoice& proxy, std::string_view target, int reply) {
  // The kind stays the default one, unlike that of the two credential errors below: a host that is
  // unreachable now may be reachable later.
  return MakeError("proxy %s could not connect to %s: %s", proxy.shown, target, ReplyText(reply));
}

// Both are refusals that waiting cannot change.
Error Socks5CredentialsRefused(const ProxyChoice& proxy) {
  return MakeError("proxy %s refused the user name and password in the proxy URL", proxy.shown)
      .WithKind(ErrorKind::kRefused);
}

Error Socks5NoAcceptableMethod(const ProxyChoice& proxy) {
  // Without credentials the greeting offered only "none", so a proxy that accepts nothing offered
  // is taken to want a login. With credentials both methods were turned down, and asking for a
  // user name would mislead.
  Error refused =
      proxy.has_credentials
          ? MakeError("proxy %s accepts no authentication method offered", proxy.shown)
          : MakeError("proxy %s wants credentials: user:password@ in the proxy URL", proxy.shown);
  return std::move(refused).WithKind(ErrorKind::kRefused);
}

asio::awaitable<Status> Socks5Connect(tcp::socket& socket, const ProxyChoice& proxy,
                                      std::string host, std::string port) {
  Socks5Exchange x(socket, proxy);
  const std::string target = Target(host, port);
  // 1. The methods: none, and user name and password when the URL has them.
  std::vector<uint8_t> greeting = {kVersion, 1, kMethodNone};
  if (proxy.has_credentials) {
    // The second byte counts the methods that follow and must change along with the list: with
    // credentials the greeting is 5, 2, 0, 2, without them 5, 1, 0.
    greeting[1] = 2;
    greeting.push_back(kMethodPassword);
  }
  if (Status s = co_await x.Write(greeting); !s) co_return s;
  std::array<uint8_t, kSocks5ChoiceBytes> answer{};
  if (Status s = co_await x.Read(answer.data(), answer.size()); !s) co_return s;
  const Result<Socks5Method> chosen = ParseSocks5Choice(answer, proxy.has_credentials);
  if (!chosen) co_return x.Malformed();
  if (*chosen == Socks5Method::kNoAcceptable) co_return Socks5NoAcceptableMethod(proxy);
  // 2. The user name and password, when the proxy chose that method.
  if (*chosen == Socks5Method::kPassword) {
    // Checked before AppendField narrows the lengths to a byte, and only here, because a proxy
    // that chose no authentication never gets these fields.
    if (proxy.user.size() > kMaxField || proxy.password.size() > kMaxField) {
      co_return MakeError("proxy %s: SOCKS5 user name and password are limited to %d bytes each",
                          proxy.shown, kMaxField);
    }
    std::vector<uint8_t> login = {kPasswordVersion};
    AppendField(login, proxy.user);
    AppendField(login, proxy.password);
    if (Status s = co_await x.Write(login); !s) co_return s;
    std::array<uint8_t, kSocks5VerdictBytes> verdict{};
    if (Status s = co_await x.Read(verdict.data(), verdict.size()); !s) co_return s;
    if (!Socks5LoginAccepted(verdict)) co_return Socks5CredentialsRefused(proxy);
  }
  // 3. The destination: an address, or for socks5h a name the proxy resolves.
  std::vector<uint8_t> request = {kVersion, kCommandConnect, 0};
  boost::system::error_code not_ip;
  const auto literal = asio::ip::make_address(host, not_ip);
  // An address literal is sent as an address for both kinds of proxy; the choice between resolving
  // here and at the proxy matters only for names.
  if (!not_ip) {
    AppendAddress(request, literal);
  } else if (proxy.kind == ProxyKind::kSocks5h) {
    if (host.size() > kMaxField) {
      co_return MakeError("proxy %s: host name too long for SOCKS5", proxy.shown);
    }
    request.push_back(kAddressName);
    AppendField(request, host);
  } else {
    tcp::resolver resolver(socket.get_executor());
    auto [ec, found] = co_await resolver.async_resolve(host, port, kAsTuple);
    if (ec || found.empty()) co_return MakeError("dial tcp: lookup %s: %s", host, ec.message());
    // Only the first address found is sent. If the proxy cannot reach it, the others are not
    // tried.
    AppendAddress(request, found.begin()->endpoint().address());
  }
  unsigned port_number = 0;
  const auto [end, parse_ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // The whole text must be a number that fits two bytes: an empty port, "443x" and "70000" all end
  // here, before any of the request is sent.
  if (parse_ec != std::errc() || end != port.data() + port.size() || port_number > 0xFFFF) {
    co_return MakeError("proxy %s: invalid port %q", proxy.shown, port);
  }
  // The port goes high byte first: 443 is 0x01BB, sent as 1 and 187.
  request.push_back(static_cast<uint8_t>(port_number >> 8));
  request.push_back(static_cast<uint8_t>(port_number & 0xFF));
  if (Status s = co_await x.Write(request); !s) co_return s;
  // 4. The reply, and the bound address that ends it; nothing past it, which
  // belongs to the tunnel.
  std::vector<uint8_t> reply;
  for (;;) {
    // A success with an IPv4 address takes two reads, 4 bytes and then 6. A name takes three: 4, 1
    // for its length, then the name and port. A refusal stops after the first 4, so the reply
    // field below is in range either way.
    const Result<std::size_t> missing = Socks5ReplyMissing(reply);
    if (!missing) co_return x.Malformed();
    if (*missing == 0) break;
    const std::size_t at = reply.size();
    reply.resize(at + *missing);
    // The address is taken after the resize, which may have moved the vector's storage.
    if (Status s = co_await x.Read(reply.data() + at, *missing); !s) co_return s;
  }
  if (reply[kSocks5ReplyFieldAt] != 0) {
    co_return Socks5ConnectFailed(proxy, target, reply[kSocks5ReplyFieldAt]);
  }
  co_return Ok();
}

}  // namespace dz
