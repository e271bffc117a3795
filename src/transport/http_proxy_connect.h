#pragma once

// A tunnel through an HTTP proxy: CONNECT host:port, before any TLS.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "transport/proxy_choice.h"

namespace dz {

namespace asio = boost::asio;

// Asks the HTTP proxy at the other end of `socket` for a tunnel to `target`
// ("host:port", IPv6 in brackets), with Basic credentials when the proxy URL
// has them. Succeeds on a 2xx answer, after which `socket` carries the
// tunnel. Fails with a text naming the proxy (redacted) and what went wrong:
// the refusal with its status line, a malformed answer, or an answer cut short.
asio::awaitable<Status> HttpProxyConnect(asio::ip::tcp::socket& socket, const ProxyChoice& proxy,
                                         std::string target);

// The error for a proxy that answered CONNECT with `status` and `reason`; also
// used for the HTTP client's requests, so both read alike. Of kind kRefused for
// 407 and 401, the proxy refusing our credentials (or their absence).
Error ProxyConnectRefused(const ProxyChoice& proxy, std::string_view target, int status,
                          std::string_view reason);

}  // namespace dz
