#pragma once

// A tunnel through a SOCKS5 proxy (RFC 1928, with the user name and password
// method of RFC 1929), before any TLS.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "transport/proxy_choice.h"

namespace dz {

namespace asio = boost::asio;

// Asks the SOCKS5 proxy at the other end of `socket` to connect to `host`
// (name or address, IPv6 without brackets) at `port`. For socks5 a name is
// resolved here, for socks5h by the proxy. Credentials in the proxy URL are
// offered with the user name and password method. Succeeds when the proxy has
// connected, after which `socket` carries the tunnel. Fails with a text naming
// the proxy (redacted) and the reason.
asio::awaitable<Status> Socks5Connect(asio::ip::tcp::socket& socket, const ProxyChoice& proxy,
                                      std::string host, std::string port);

// The errors of a SOCKS5 proxy; also used for the HTTP client's requests, so
// both read alike. `reply` is the reply field of RFC 1928 (1 to 8 are known).
// A refused login and a proxy that accepts none of our methods are of kind
// kRefused.
Error Socks5ConnectFailed(const ProxyChoice& proxy, std::string_view target, int reply);
Error Socks5CredentialsRefused(const ProxyChoice& proxy);
Error Socks5NoAcceptableMethod(const ProxyChoice& proxy);

}  // namespace dz
