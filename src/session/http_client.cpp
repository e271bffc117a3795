#include "session/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/lower_case.h"
#include "base/printable_text.h"
#include "base/version.h"
#include "session/curl_system_trust.h"
#include "transport/http_proxy_connect.h"
#include "transport/socks5_connect.h"
#include "transport/trust_store.h"

namespace dz {
namespace {

constexpr long kMaxRedirects = 10;
// The service answers with a short JSON text; anything much longer is not one of its answers.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Status line and header fields of one response together.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr char kUserAgentPrefix[] = "dazezar-uzazudovorod/";

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Post", "Delete": how transport errors name the method.
std::string MethodWord(const std::string& method) {
  if (method.empty()) return method;
  return method.substr(0, 1) + ToLower(method.substr(1));
}

// "host:port" of `url`, as a CONNECT for it names it.
std::string ConnectTarget(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return url;
  const bool secure = ToLower(std::string(parsed->scheme())) == "https";
  return std::string(parsed->encoded_host()) + ":" +
         (parsed->has_port() ? std::string(parsed->port()) : (secure ? "443" : "80"));
}

// The proxy's part in a failed transfer, in the tunnel's words, or nothing when
// the failure was not the proxy's.
std::optional<Error> ProxyFailure(CURL* c, CURLcode rc, const ProxyChoice& proxy,
                                  const std::string& url, const std::string& reason,
                                  const std::string& cause) {
  long connect_status = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  if (connect_status != 0 && (connect_status < 200 || connect_status > 299)) {
    return ProxyConnectRefused(proxy, ConnectTarget(url), static_cast<int>(connect_status), reason);
  }
  if (rc == CURLE_PROXY) {
    long code = CURLPX_OK;
    curl_easy_getinfo(c, CURLINFO_PROXY_ERROR, &code);
    switch (code) {
      case CURLPX_USER_REJECTED:
        return Socks5CredentialsRefused(proxy);
      case CURLPX_NO_AUTH:
        return Socks5NoAcceptableMethod(proxy);
      case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 1);
      case CURLPX_REPLY_NOT_ALLOWED:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 2);
      case CURLPX_REPLY_NETWORK_UNREACHABLE:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 3);
      case CURLPX_REPLY_HOST_UNREACHABLE:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 4);
      case CURLPX_REPLY_CONNECTION_REFUSED:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 5);
      case CURLPX_REPLY_TTL_EXPIRED:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 6);
      case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 7);
      case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
        return Socks5ConnectFailed(proxy, ConnectTarget(url), 8);
      default:
        return MakeError("proxy %s: %s", proxy.shown, cause);
    }
  }
  // With a proxy set, the proxy is the only host curl itself connects to.
  if (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT) {
    return MakeError("proxy %s: %s", proxy.shown, cause);
  }
  return std::nullopt;
}

// Adds the certificates named by SSL_CERT_FILE and SSL_CERT_DIR to the store
// that already holds the system's, so that both are trusted.
CURLcode TrustEnvironmentToo(CURL*, void* ssl_ctx, void*) {
  AddEnvironmentTrust(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
  return CURLE_OK;
}

// What one exchange received, and whether it kept within our bounds.
struct Received {
  std::string body;
  std::string reason;  // the reason phrase of the last status line seen, the final response's
  std::size_t head_bytes = 0;
  bool head_complete = false;  // the blank line after the last head arrived
  bool body_too_large = false;
  bool head_too_large = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  if (received.body.size() + size * count > kMaxBodyBytes) {
    received.body_too_large = true;
    return 0;  // makes the transfer fail
  }
  received.body.append(data, size * count);
  return size * count;
}

// Called once for each line of a response head, a proxy's answer to a CONNECT
// included, so that the reason phrase kept is the final answer's or the refusing
// proxy's.
size_t CollectHeadLine(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  auto& received = *static_cast<Received*>(user);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim response's (100 Continue) or the final one's.
    received.head_bytes = 0;
    received.head_complete = false;
    received.reason.clear();
    // "HTTP/1.1 200 OK\r\n": the reason follows the second space.
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) {
      std::string_view rest = line.substr(second + 1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
      received.reason = rest;
    }
  }
  received.head_bytes += line.size();
  if (received.head_bytes > kMaxHeadBytes) {
    received.head_too_large = true;
    return 0;
  }
  if (line == "\r\n" || line == "\n") received.head_complete = true;
  return size * count;
}

// Reason phrases for responses that carry none (HTTP/2).
const char* StandardReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

bool HasHeader(const HttpHeaderList& headers, const std::string& name) {
  const std::string lower = ToLower(name);
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return ToLower(h.first) == lower; });
}

bool IsSafeHeaderText(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Scheme, host and port: where credentials may go.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  Origin origin{ToLower(std::string(parsed->scheme())),
                ToLower(std::string(parsed->encoded_host())), parsed->port_number()};
  if (!parsed->has_port() || parsed->port().empty()) {
    origin.port = origin.scheme == "https" ? 443 : origin.scheme == "http" ? 80 : 0;
  }
  return origin;
}

// One request of a redirect chain.
struct Hop {
  std::string url;
  std::string method;
  const std::string* body;  // null: none
  bool with_headers;        // the caller's headers go along
};

const std::string kNoBody;

struct Exchange {
  HttpResponse response;
  std::string redirect_url;  // where the answer sends us; empty when it is final
};

// Sends one request of the chain and reads its answer, without following a
// redirect, within `timeout` (0: none).
Result<Exchange> Perform(const HttpRequest& request, const Hop& hop, const std::string& what,
                         std::chrono::milliseconds timeout) {
  std::unique_ptr<curl_slist, SlistDeleter> header_lines;
  auto add_line = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_lines.get(), line.c_str());
    if (grown != nullptr) {
      (void)header_lines.release();
      header_lines.reset(grown);
    }
  };
  if (hop.with_headers) {
    for (const auto& [name, values] : request.headers) {
      for (const std::string& value : values) {
        // "Name;" is curl's form for a header with an empty value.
        add_line(value.empty() ? name + ";" : name + ": " + value);
      }
    }
  }
  // The request carries no Expect header, and no content type of curl's choosing.
  add_line("Expect:");
  if (hop.body != nullptr && !(hop.with_headers && HasHeader(request.headers, "Content-Type"))) {
    add_line("Content-Type:");
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return MakeError("%s: cannot start the HTTP client", what);
  CURL* c = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Received received;
  const std::string user_agent = std::string(kUserAgentPrefix) + BuildVersion;
  const std::string proxy =
      request.proxy.IsDirect() ? "" : request.proxy.scheme + "://" + request.proxy.host_port;

  curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_lines.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  TrustSystemRoots(c);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, TrustEnvironmentToo);
  // The proxy was chosen by the caller: an empty proxy and an empty exception
  // list turn off curl's own reading of the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (request.proxy.kind == ProxyKind::kHttp) {
    // CONNECT for plain http too: the tunnel needs CONNECT to the same host and
    // port, so a proxy that refuses it stops the run before a session exists.
    curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  if (request.proxy.has_credentials) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, request.proxy.user.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, request.proxy.password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_SOCKS5_AUTH, CURLAUTH_BASIC);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeadLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
  if (hop.method == "POST" && hop.body != nullptr) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (hop.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (hop.body != nullptr) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, hop.body->data());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (received.body_too_large) {
    return MakeError("%s: response body larger than %d bytes", what, kMaxBodyBytes);
  }
  // curl refuses a single header line past its own limit as if memory had run out.
  if (received.head_too_large || (rc == CURLE_OUT_OF_MEMORY && !received.head_complete)) {
    return MakeError("%s: response head larger than %d bytes", what, kMaxHeadBytes);
  }
  if (rc != CURLE_OK) {
    const std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    if (!request.proxy.IsDirect()) {
      if (std::optional<Error> failure =
              ProxyFailure(c, rc, request.proxy, hop.url, received.reason, cause)) {
        return MakeError("%s: %s", what, *failure);
      }
    }
    return MakeError("%s: %s", what, cause);
  }
  // curl takes a connection closed inside the head for the end of a complete answer.
  if (!received.head_complete) {
    return MakeError("%s: connection closed inside the response head", what);
  }
  Exchange exchange;
  HttpResponse& response = exchange.response;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  std::string reason = std::move(received.reason);
  if (reason.empty()) reason = StandardReason(response.status);
  // The reason phrase is the peer's text: it is shown only escaped.
  response.status_text =
      reason.empty() ? std::to_string(status) : Sprintf("%d %s", status, PrintableText(reason));
  response.body = std::move(received.body);
  char* location = nullptr;
  if (status >= 300 && status < 400 &&
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    exchange.redirect_url = location;
  }
  return exchange;
}

}  // namespace

Result<HttpResponse> SendHttpRequest(const HttpRequest& request) {
  InitCurlOnce();
  const std::string what = Sprintf("%s %q", MethodWord(request.method), request.url);
  for (const auto& [name, values] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || !IsSafeHeaderText(name)) {
      return MakeError("%s: invalid header field name %q", what, name);
    }
    for (const std::string& value : values) {
      if (!IsSafeHeaderText(value)) {
        return MakeError("%s: invalid header field value for %q", what, name);
      }
    }
  }
  const std::optional<Origin> base = OriginOf(request.url);

  Hop hop{request.url, request.method, request.body ? &*request.body : nullptr, true};
  // One limit for the whole chain: a redirect does not buy a peer more time.
  const auto start = std::chrono::steady_clock::now();
  for (long redirects = 0;; ++redirects) {
    std::chrono::milliseconds hop_timeout{0};
    if (request.timeout.count() > 0) {
      hop_timeout = request.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start);
      if (hop_timeout.count() <= 0) {
        return MakeError("%s: no answer within %d ms, redirects included", what,
                         request.timeout.count());
      }
    }
    Result<Exchange> exchange = Perform(request, hop, what, hop_timeout);
    if (!exchange) return exchange.error();
    if (exchange->redirect_url.empty()) return std::move(exchange->response);
    if (redirects == kMaxRedirects) {
      return MakeError("%s: stopped after %d redirects", what, kMaxRedirects);
    }
    const std::string& next = exchange->redirect_url;
    const std::optional<Origin> from = OriginOf(hop.url);
    const std::optional<Origin> to = OriginOf(next);
    if (!to || (to->scheme != "http" && to->scheme != "https")) {
      return MakeError("%s: redirect to %q refused: not an http or https URL", what, next);
    }
    // Over plain http only a redirect within the origin is followed; leaving
    // https for http is never.
    if (to->scheme == "http" && from && from->scheme == "https") {
      return MakeError("%s: redirect from https to http refused: %q", what, next);
    }
    if (to->scheme == "http" && to != from) {
      return MakeError("%s: redirect to another origin over http refused: %q", what, next);
    }
    const int status = exchange->response.status;
    if (hop.method == "POST" && (status == 301 || status == 302 || status == 303)) {
      hop.method = "GET";
      hop.body = nullptr;
    }
    // The credentials in the caller's headers, and the body, are meant for
    // the service alone.
    hop.with_headers = to == base;
    if (!hop.with_headers && hop.body != nullptr) hop.body = &kNoBody;
    hop.url = next;
  }
}

}  // namespace dz
