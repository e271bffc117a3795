#pragma once

// Blocking HTTP requests to the service's API. They wait on the network, so they
// never run on the event loop's thread.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "transport/proxy_choice.h"

namespace dz {

// Header names with their values; names go on the wire exactly as given.
using HttpHeaderList = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct HttpRequest {
  std::string method;  // "POST", "DELETE", ...
  std::string url;
  HttpHeaderList headers;
  std::optional<std::string> body;               // sent with its length when present
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::milliseconds timeout{0};          // whole exchange, redirects included; 0: none
  ProxyChoice proxy;                             // direct unless set (see ChooseProxy)
};

struct HttpResponse {
  int status = 0;
  std::string status_text;  // code and reason phrase, e.g. "200 OK", escaped for the log
  std::string body;
};

// Sends `request` and waits for the whole response. It goes through
// `request.proxy` only, never a proxy of curl's own choosing (through an HTTP
// proxy always by CONNECT, as the tunnel must too). TLS peers are verified
// against the system store plus SSL_CERT_FILE and SSL_CERT_DIR when set.
// Redirects are followed up to 10 times when they lead to https, or stay on the
// origin over http; the headers and the body go only to the request's own
// origin, and a redirect from https to http fails. A response head or body
// beyond 64 KiB, a head cut off and a transport failure give
// `Post "<url>": <cause>`, where a failure of the proxy names it (password
// hidden) and says why, in the same words as the tunnel's dial.
Result<HttpResponse> SendHttpRequest(const HttpRequest& request);

}  // namespace dz
