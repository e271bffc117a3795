#pragma once

// Which proxy, if any, a connection to a destination goes through. One
// decision serves both the API requests and the tunnel, so the two never
// disagree.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

enum class ProxyKind {
  kDirect,
  kHttp,     // HTTP CONNECT
  kSocks5,   // SOCKS5, the destination's name resolved here
  kSocks5h,  // SOCKS5, the destination's name resolved by the proxy
};

struct ProxyChoice {
  ProxyKind kind = ProxyKind::kDirect;
  std::string scheme;     // "http", "socks5" or "socks5h"
  std::string host;       // name or address, IPv6 without brackets
  std::string host_port;  // host as written in a URL (IPv6 in brackets), ':' and port
  std::string port;
  bool has_credentials = false;  // the URL had user information
  std::string user;              // percent-decoded
  std::string password;          // percent-decoded; never shown
  std::string shown;             // the proxy URL for logs and errors, password replaced

  bool IsDirect() const { return kind == ProxyKind::kDirect; }
};

// Reads an environment variable: its value, or "" when unset.
using Environment = std::function<std::string(std::string_view name)>;

// The process environment; where it names no proxy, the system's proxy
// settings stand in for the proxy variables (system_proxy.h).
Environment ProcessEnvironment();

// The proxy for a connection to `destination` (an http, https, ws or wss URL).
// A non-empty `proxy_flag` is used for every destination. Otherwise the
// environment decides: HTTPS_PROXY / https_proxy for https and wss,
// HTTP_PROXY / http_proxy for http and ws, ALL_PROXY / all_proxy as fallback,
// except for destinations that NO_PROXY / no_proxy lists and loopback
// destinations. A proxy URL without a scheme is an http proxy. Fails, naming
// where the proxy URL came from, for an unparsable proxy URL, one with a path,
// query or fragment, or a scheme other than http, socks5 and socks5h.
Result<ProxyChoice> ChooseProxy(std::string_view destination, std::string_view proxy_flag,
                                const Environment& env);

// `text` with all between its scheme's "://" (or its start, when it does not
// start with a scheme) and its last '@' replaced by "xxxxx", for showing a
// proxy URL that may not even parse: whatever a password holds, "://"
// included, it is hidden.
std::string RedactProxyUrl(std::string_view text);

}  // namespace dz
