#include "transport/websocket_dial.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cstdlib>

#include "base/format.h"
#include "base/lower_case.h"
#include "base/printable_text.h"
#include "base/version.h"
#include "transport/http_proxy_connect.h"
#include "transport/socks5_connect.h"
#include "transport/tcp_transport.h"
#include "transport/tls_transport.h"
#include "transport/trust_store.h"

// GCC 12 wrongly pairs the coroutine frame's sized delete with the global new
// when awaitable operators are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace dz {
namespace {

namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr char kBadHandshake[] = "websocket: bad handshake";
constexpr char kMalformedUrl[] = "malformed ws or wss URL";
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kKeyBytes = 16;
// Room offered to one read of the answer, not a limit on it: the loop in Run adds another block
// until the header is complete.
constexpr std::size_t kAnswerReadBytes = 4096;

// Error messages of the system read in lower case inside a longer text.
std::string Message(const error_code& ec) {
  std::string m = ec.message();
  // Only a lone capital is lowered: "Connection refused" becomes "connection refused", while a
  // text starting with two capitals, such as "SSL error", is taken for an abbreviation and kept.
  if (!m.empty() && std::isupper(static_cast<unsigned char>(m[0])) &&
      (m.size() < 2 || !std::isupper(static_cast<unsigned char>(m[1])))) {
    m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  }
  return m;
}

std::string Base64(const unsigned char* data, std::size_t size) {
  // Base64 turns each started group of 3 bytes into 4 characters: the 16-byte key takes 4 * (18 /
  // 3) = 24, a 20-byte SHA-1 digest 4 * (22 / 3) = 28. EVP_EncodeBlock also writes a closing NUL,
  // which lands on the string's own terminator, and does not count it in `n`.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Endpoint {
  bool secure = false;
  bool host_is_ip = false;
  std::string host;  // name or address, without brackets
  std::string port;
  std::string host_header;  // host as in the URL (brackets kept) and port
  std::string target;       // path and query
};

Result<Endpoint> ParseUrl(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  // A URL with a user name or password is refused rather than having that part silently dropped.
  if (!parsed || parsed->has_userinfo() || !parsed->has_authority()) return Error(kMalformedUrl);
  Endpoint e;
  const std::string scheme = ToLower(std::string(parsed->scheme()));
  if (scheme == "wss") {
    e.secure = true;
  } else if (scheme != "ws") {
    return Error(kMalformedUrl);
  }
  e.host = std::string(parsed->host_address());
  if (e.host.empty()) return Error(kMalformedUrl);
  const auto type = parsed->host_type();
  // Decides how the certificate is checked later: an address and a DNS name are matched against
  // different entries of it.
  e.host_is_ip = type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6;
  e.port = parsed->has_port() ? std::string(parsed->port()) : (e.secure ? "443" : "80");
  e.host_header = std::string(parsed->encoded_host()) + ":" + e.port;
  // The request line needs a path, so an empty one becomes "/". Path and query stay
  // percent-encoded as in the URL, and a fragment is left out.
  e.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) e.target += "?" + std::string(parsed->encoded_query());
  return e;
}

// What a connection made for one URL can serve: the scheme, host and port.
std::string Origin(const Endpoint& e) { return (e.secure ? "wss://" : "ws://") + e.host_header; }

bool IsSafeHeaderText(const std::string& s) {
  // The length 3 is given explicitly because the set contains a NUL, at which a plain C string
  // would end.
  return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The upgrade request with the caller's headers, or an error for a header that
// would clash with the handshake's own or break the request's framing.
Result<std::string> BuildRequest(const Endpoint& e, const WebSocketHeaderList& headers,
                                 const std::string& subprotocol, const std::string& key) {
  std::string host = e.host_header;
  std::string user_agent = std::string("dazezar-uzazudovorod/") + BuildVersion;
  std::string extra;
  // Names and values are checked before anything is appended, since a line break in either would
  // start a header line of its own. The checks on the name also apply to a header without values,
  // which then adds nothing.
  for (const auto& [name, values] : headers) {
    const std::string lower = ToLower(name);
    if (name.empty() || !IsSafeHeaderText(name) || name.find(':') != std::string::npos) {
      return MakeError("websocket: invalid header field name %q", name);
    }
    // These belong to the handshake, and a second copy could contradict the one written below. A
    // caller's Sec-WebSocket-Protocol is refused only when `subprotocol` is set; otherwise it
    // passes through like an ordinary header.
    if (lower == "upgrade" || lower == "connection" || lower == "sec-websocket-key" ||
        lower == "sec-websocket-version" || lower == "sec-websocket-extensions" ||
        (lower == "sec-websocket-protocol" && !subprotocol.empty())) {
      return MakeError("websocket: duplicate header not allowed: %s", name);
    }
    for (const std::string& value : values) {
      if (!IsSafeHeaderText(value)) {
        return MakeError("websocket: invalid header field value for %q", name);
      }
    }
    if (values.empty()) continue;
    // Host and User-Agent replace the defaults instead of being added, so each appears once in the
    // request; only the first value counts.
    if (lower == "host") {
      host = values.front();
    } else if (lower == "user-agent") {
      user_agent = values.front();
    } else {
      for (const std::string& value : values) extra += name + ": " + value + "\r\n";
    }
  }
  std::string request = "GET " + e.target + " HTTP/1.1\r\n";
  request += "Host: " + host + "\r\n";
  request += "User-Agent: " + user_agent + "\r\n";
  request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  request += "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n";
  if (!subprotocol.empty()) request += "Sec-WebSocket-Protocol: " + subprotocol + "\r\n";
  // Each line of `extra` ends with its own CRLF, so this last one makes the empty line that ends
  // the header, also when `extra` is empty.
  request += extra + "\r\n";
  return request;
}

// The client's context, made with OpenSSL's own calls, which report failure by
// value (asio's constructor throws): TLS 1.0 and up, no compression, the peer
// verified.
Result<std::shared_ptr<asio::ssl::context>> MakeTlsContext() {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> native(SSL_CTX_new(TLS_client_method()),
                                                           SSL_CTX_free);
  if (!native) {
    const unsigned long first = ERR_get_error();
    ERR_clear_error();
    return Error("tls: " +
                 Message(error_code(static_cast<int>(first), asio::error::get_ssl_category())));
  }
  SSL_CTX_set_min_proto_version(native.get(), TLS1_VERSION);
  SSL_CTX_set_options(native.get(), SSL_OP_NO_COMPRESSION);
  X509_STORE* store = SSL_CTX_get_cert_store(native.get());
  // The system's store always, and what the environment adds besides.
  AddSystemTrust(store);
  AddEnvironmentTrust(store);
  ERR_clear_error();
  SSL_CTX_set_verify(native.get(), SSL_VERIFY_PEER, nullptr);
  // The context takes the handle over; its constructor throws only for a null one.
  auto ctx = std::make_shared<asio::ssl::context>(native.get());
  native.release();
  return ctx;
}

// The verification result is consulted first because the handshake's own error says little more
// than that the certificate was refused. X509_V_OK means no certificate problem was recorded, so
// `ec` is the thing to report.
std::string TlsFailure(SSL* ssl, const std::string& host, const error_code& ec) {
  switch (SSL_get_verify_result(ssl)) {
    case X509_V_OK:
      return "tls: " + Message(ec);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "x509: certificate is not valid for " + host;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "x509: certificate signed by unknown authority";
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "x509: certificate has expired or is not yet valid";
    default:
      return std::string("x509: ") + X509_verify_cert_error_string(SSL_get_verify_result(ssl));
  }
}

// The answer's header is complete: checks it. An answer that is no upgrade
// says why, with its status line: "websocket: bad handshake (HTTP 401
// Unauthorized)", the reason phrase escaped.
Status CheckAnswer(const http::response_parser<http::empty_body>& parser, const std::string& key) {
  const auto& answer = parser.get();
  if (answer.result_int() != 101) {
    std::string status = std::to_string(answer.result_int());
    // The reason phrase comes from the other side and ends up in an error message.
    if (!answer.reason().empty()) status += " " + PrintableText(answer.reason());
    return MakeError("%s (HTTP %s)", kBadHandshake, status);
  }
  // Upgrade and Connection are compared without regard to case. The accept value is Base64, where
  // case matters, so it must match exactly; it shows that the answer was made for this request's
  // key.
  if (ToLower(std::string(answer[http::field::upgrade])) != "websocket" ||
      ToLower(std::string(answer[http::field::connection])) != "upgrade" ||
      std::string(answer["Sec-WebSocket-Accept"]) != WebSocketAcceptValue(key)) {
    return Error(kBadHandshake);
  }
  return Ok();
}

class Dialer {
 public:
  Dialer(asio::any_io_executor executor, Endpoint endpoint, ProxyChoice proxy,
         const StepTrace* trace)
      : executor_(std::move(executor)),
        e_(std::move(endpoint)),
        proxy_(std::move(proxy)),
        trace_(trace) {}

  // What the dial was doing; a time-out is reported against it.
  const std::string& Stage() const { return stage_; }
  // The HTTP status of a refused upgrade answer; 0 until one came.
  int AnswerStatus() const { return answer_status_; }

  asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> Run(std::string request,
                                                                    std::string key) {
    Result<WebSocketLink> link = co_await Connect();
    if (!link) co_return link.error();
    co_return co_await Upgrade(std::move(*link), std::move(request), std::move(key));
  }

  // Steps 1 to 3: the connection to the service, TLS included, ready for the upgrade.
  asio::awaitable<Result<WebSocketLink>> Connect() {
    // 1. Resolve the host, or the proxy's.
    const bool direct = proxy_.IsDirect();
    const std::string& host = direct ? e_.host : proxy_.host;
    const std::string& port = direct ? e_.port : proxy_.port;
    const std::string failure_prefix = direct ? "" : "proxy " + proxy_.shown + ": ";
    stage_ = failure_prefix + "dial tcp " + (direct ? e_.host_header : proxy_.host_port);
    tcp::resolver resolver(executor_);
    auto [resolve_ec, addresses] = co_await resolver.async_resolve(host, port, kAsTuple);
    if (resolve_ec) {
      co_return MakeError("%sdial tcp: lookup %s: %s", failure_prefix, host, Message(resolve_ec));
    }
    // 2. Connect to the first address that accepts.
    tcp::socket socket(executor_);
    error_code connect_ec = asio::error::host_not_found;
    std::string address;
    for (const auto& entry : addresses) {
      error_code ignored;
      socket.close(ignored);
      address = entry.endpoint().address().is_v6()
                    ? "[" + entry.endpoint().address().to_string() + "]:" + port
                    : entry.endpoint().address().to_string() + ":" + port;
      stage_ = failure_prefix + "dial tcp " + address;
      std::tie(connect_ec) = co_await socket.async_connect(entry.endpoint(), kAsTuple);
      if (!connect_ec) break;
    }
    if (connect_ec) {
      co_return MakeError("%sdial tcp %s: connect: %s", failure_prefix, address,
                          Message(connect_ec));
    }
    TraceStep(trace_, "websocket tcp connected");
    // 2b. Through the proxy to the service; from here on `socket` reaches the service.
    if (!direct) {
      stage_ = "proxy " + proxy_.shown + ": tunnel to " + e_.host_header;
      Status tunnelled = Ok();
      if (proxy_.kind == ProxyKind::kHttp) {
        tunnelled = co_await HttpProxyConnect(socket, proxy_, e_.host_header);
      } else {
        tunnelled = co_await Socks5Connect(socket, proxy_, e_.host, e_.port);
      }
      if (!tunnelled) co_return tunnelled.error();
      TraceStep(trace_, "websocket proxy tunnel open");
      address = e_.host_header + " via proxy " + proxy_.shown;
    }
    // Small frames (interactive SSH traffic) go out at once.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // 3. TLS for wss, verifying the certificate for the URL's host.
    std::unique_ptr<Stream> transport;
    if (e_.secure) {
      stage_ = "tls handshake with " + address;
      auto context = MakeTlsContext();
      if (!context) co_return context.error();
      auto tls = std::make_unique<TlsTransport>(std::move(*context), std::move(socket));
      SSL* ssl = tls->NativeHandle();
      if (e_.host_is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), e_.host.c_str());
      } else {
        SSL_set_tlsext_host_name(ssl, e_.host.c_str());
        SSL_set1_host(ssl, e_.host.c_str());
      }
      if (error_code tls_ec = co_await tls->Handshake()) {
        co_return Error(TlsFailure(ssl, e_.host, tls_ec));
      }
      transport = std::move(tls);
      TraceStep(trace_, "websocket tls established");
    } else {
      transport = std::make_unique<TcpTransport>(std::move(socket));
    }
    co_return WebSocketLink{std::move(transport), Origin(e_), address};
  }

  // Step 4: the upgrade request and its answer, on a connection to this endpoint.
  asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> Upgrade(WebSocketLink link,
                                                                        std::string request,
                                                                        std::string key) {
    std::unique_ptr<Stream> transport = std::move(link.transport);
    const std::string& address = link.address;
    stage_ = "websocket handshake with " + address;
    if (auto [ec, n] = co_await transport->Write(asio::buffer(request)); ec) {
      co_return MakeError("write tcp %s: %s", address, Message(ec));
    }
    http::response_parser<http::empty_body> parser;
    std::string received;
    std::size_t parsed = 0;
    while (!parser.is_header_done()) {
      const std::size_t at = received.size();
      received.resize(at + kAnswerReadBytes);
      auto [ec, n] =
          co_await transport->ReadSome(asio::buffer(received.data() + at, kAnswerReadBytes));
      received.resize(at + n);
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        co_return Error("unexpected EOF");
      }
      if (ec) co_return MakeError("read tcp %s: %s", address, Message(ec));
      error_code parse_ec;
      parsed +=
          parser.put(asio::buffer(received.data() + parsed, received.size() - parsed), parse_ec);
      if (parse_ec && parse_ec != http::error::need_more) {
        co_return MakeError("malformed HTTP response: %s", parse_ec.message());
      }
    }
    if (auto checked = CheckAnswer(parser, key); !checked) {
      answer_status_ = parser.get().result_int();
      // Credentials the service refuses stay refused however long we wait.
      if (answer_status_ == 401 || answer_status_ == 403) {
        co_return checked.error().WithKind(ErrorKind::kRefused);
      }
      co_return checked.error();
    }
    TraceStep(trace_, "websocket upgraded");
    co_return std::make_unique<WebSocketConnection>(executor_, std::move(transport),
                                                    received.substr(parsed));
  }

 private:
  asio::any_io_executor executor_;
  Endpoint e_;
  ProxyChoice proxy_;
  const StepTrace* trace_;
  std::string stage_;
  int answer_status_ = 0;
};

}  // namespace

// Computes what the server must answer for `key`: the key's Base64 text, not the bytes it encodes,
// is joined with the fixed GUID and hashed, giving 28 characters.
std::string WebSocketAcceptValue(const std::string& key) {
  const std::string joined = key + kAcceptGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return Base64(digest, sizeof digest);
}

namespace {

// The upgrade request for `url` and its key; fails for a URL or header that cannot go out.
Result<std::pair<std::string, std::string>> PrepareUpgrade(const Endpoint& endpoint,
                                                           const WebSocketHeaderList& headers,
                                                           const std::string& subprotocol) {
  unsigned char key_bytes[kKeyBytes];
  if (RAND_bytes(key_bytes, sizeof key_bytes) != 1) return Error("websocket: no random source");
  std::string key = Base64(key_bytes, sizeof key_bytes);
  Result<std::string> request = BuildRequest(endpoint, headers, subprotocol, key);
  if (!request) return request.error();
  return std::make_pair(std::move(*request), std::move(key));
}

// Runs one dial step within `limit`; a time-out is reported against the step's stage.
template <typename T>
asio::awaitable<Result<T>> WithinLimit(asio::any_io_executor executor, const Dialer& dialer,
                                       std::chrono::steady_clock::duration limit,
                                       asio::awaitable<Result<T>> step) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(executor, limit);
  auto outcome = co_await (std::move(step) || timer.async_wait(kAsTuple));
  if (outcome.index() == 1) co_return Error(dialer.Stage() + ": i/o timeout", ErrorKind::kTimedOut);
  co_return std::move(std::get<0>(outcome));
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> DialWebSocket(
    asio::any_io_executor executor, std::string url, WebSocketHeaderList headers,
    std::string subprotocol, std::chrono::seconds handshake_limit, ProxyChoice proxy,
    int* answer_status, const StepTrace* trace) {
  auto endpoint = ParseUrl(url);
  if (!endpoint) co_return endpoint.error();
  auto prepared = PrepareUpgrade(*endpoint, headers, subprotocol);
  if (!prepared) co_return prepared.error();
  Dialer dialer(executor, std::move(*endpoint), std::move(proxy), trace);
  Result<std::unique_ptr<WebSocketConnection>> dialled =
      co_await WithinLimit(executor, dialer, handshake_limit,
                           dialer.Run(std::move(prepared->first), std::move(prepared->second)));
  if (answer_status != nullptr && dialer.AnswerStatus() != 0) {
    *answer_status = dialer.AnswerStatus();
  }
  co_return dialled;
}

asio::awaitable<Result<WebSocketLink>> ConnectWebSocketHost(asio::any_io_executor executor,
                                                            std::string url, ProxyChoice proxy,
                                                            const StepTrace* trace) {
  auto endpoint = ParseUrl(url);
  if (!endpoint) co_return endpoint.error();
  Dialer dialer(executor, std::move(*endpoint), std::move(proxy), trace);
  co_return co_await dialer.Connect();
}

asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> UpgradeWebSocket(
    asio::any_io_executor executor, WebSocketLink link, std::string url,
    WebSocketHeaderList headers, std::string subprotocol, std::chrono::seconds handshake_limit,
    int* answer_status, const StepTrace* trace) {
  auto endpoint = ParseUrl(url);
  if (!endpoint) co_return endpoint.error();
  if (Origin(*endpoint) != link.origin)
    co_return Error("websocket: connection is for another host");
  auto prepared = PrepareUpgrade(*endpoint, headers, subprotocol);
  if (!prepared) co_return prepared.error();
  Dialer dialer(executor, std::move(*endpoint), ProxyChoice{}, trace);
  // At least a moment: a connect that took the whole limit was cut off before.
  const auto left = std::max<std::chrono::steady_clock::duration>(
      handshake_limit - link.connect_time, std::chrono::milliseconds(1));
  Result<std::unique_ptr<WebSocketConnection>> upgraded = co_await WithinLimit(
      executor, dialer, left,
      dialer.Upgrade(std::move(link), std::move(prepared->first), std::move(prepared->second)));
  if (answer_status != nullptr && dialer.AnswerStatus() != 0) {
    *answer_status = dialer.AnswerStatus();
  }
  co_return upgraded;
}

}  // namespace dz
