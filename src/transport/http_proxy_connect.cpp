#include "transport/http_proxy_connect.h"

#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/format.h"
#include "base/printable_text.h"
#include "transport/http_proxy_answer.h"

namespace dz {
namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string ConnectRequest(const ProxyChoice& proxy, const std::string& target) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (proxy.has_credentials) {
    request += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  return request + "\r\n";
}

}  // namespace

Error ProxyConnectRefused(const ProxyChoice& proxy, std::string_view target, int status,
                          std::string_view reason) {
  std::string text = Sprintf("proxy %s refused CONNECT %s: %d", proxy.shown, target, status);
  // Appended piece by piece: GCC 12 at -O3 takes " " + std::string for an
  // overlapping copy (a false positive of -Wrestrict).
  if (!reason.empty()) {
    text += ' ';
    text += PrintableText(reason);
  }
  // 401 too: an answer to CONNECT comes from the proxy itself, and some proxies
  // answer wrong credentials with it.
  if (status == 407 || status == 401) {
    text += proxy.has_credentials
                ? " (the proxy did not accept the credentials in the proxy URL)"
                : " (the proxy wants credentials: user:password@ in the proxy URL)";
    // Credentials refused stay refused however long we wait.
    return Error(text, ErrorKind::kRefused);
  }
  return Error(text);
}

asio::awaitable<Status> HttpProxyConnect(asio::ip::tcp::socket& socket, const ProxyChoice& proxy,
                                         std::string target) {
  // 1. The request.
  const std::string request = ConnectRequest(proxy, target);
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), kAsTuple); ec) {
    co_return MakeError("proxy %s: sending CONNECT: %s", proxy.shown, ec.message());
  }
  // 2. The answer's head, a byte at a time: whatever follows it belongs to the
  // tunnel (a TLS handshake or the WebSocket upgrade), so none may be read here.
  std::string head;
  for (;;) {
    Result<std::optional<ProxyAnswer>> answer = ReadProxyAnswer(head);
    if (!answer) co_return MakeError("proxy %s: %s", proxy.shown, answer.error());
    // 3. Only a 2xx status opens the tunnel.
    if (const std::optional<ProxyAnswer>& complete = *answer) {
      if (complete->status < 200 || complete->status > 299) {
        co_return ProxyConnectRefused(proxy, target, complete->status, complete->reason);
      }
      break;
    }
    char c;
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(&c, 1), kAsTuple);
    if (ec == asio::error::eof) {
      co_return MakeError("proxy %s: connection closed before the answer to CONNECT was complete",
                          proxy.shown);
    }
    if (ec) {
      co_return MakeError("proxy %s: reading the answer to CONNECT: %s", proxy.shown, ec.message());
    }
    head += c;
  }
  co_return Ok();
}

}  // namespace dz
