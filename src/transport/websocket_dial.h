#pragma once

// Opening a client WebSocket: TCP connect, TLS for wss, and the HTTP upgrade.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/step_trace.h"
#include "base/stream.h"
#include "transport/proxy_choice.h"
#include "transport/websocket_connection.h"

namespace dz {

// Header names with their values; names go on the wire exactly as given.
using WebSocketHeaderList = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Connects to `url` (ws:// or wss://, without user information), directly or
// through `proxy` (HTTP CONNECT or SOCKS5, before TLS), and upgrades to a
// WebSocket offering `subprotocol` and sending `headers`. For wss the server's
// certificate is verified for the URL's host against the system's trust store
// and SSL_CERT_FILE / SSL_CERT_DIR when set. Everything up to the accepted
// answer must finish within `handshake_limit`. An answer other than a correct
// 101 upgrade fails with "websocket: bad handshake", followed for a status
// other than 101 by the status line, as in " (HTTP 401 Unauthorized)" (the
// reason escaped), and its HTTP status goes to `answer_status` when given (left alone on every
// other failure); network failures read like "dial tcp 127.0.0.1:1: connect: connection refused",
// preceded by "proxy <its URL, password hidden>: " when they concern the proxy. Each
// step done goes to `trace` when given.
asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> DialWebSocket(
    asio::any_io_executor executor, std::string url, WebSocketHeaderList headers,
    std::string subprotocol, std::chrono::seconds handshake_limit, ProxyChoice proxy = {},
    int* answer_status = nullptr, const StepTrace* trace = nullptr);

// A connection to a WebSocket server made before the upgrade's URL is known:
// TCP, through the proxy, and TLS with the certificate checked.
struct WebSocketLink {
  std::unique_ptr<Stream> transport;
  // Scheme, host and port it reaches, e.g. "wss://example.net:443".
  std::string origin;
  // The peer as failures name it.
  std::string address;
  // How long the connect took, which the upgrade's limit takes off, so that
  // connect and upgrade together stay within one handshake limit.
  std::chrono::steady_clock::duration connect_time{};
};

// DialWebSocket's steps up to the upgrade, for `url` (only its scheme, host and
// port count), with the same checks and failure texts; unbounded in time, so
// the caller bounds it.
asio::awaitable<Result<WebSocketLink>> ConnectWebSocketHost(asio::any_io_executor executor,
                                                            std::string url, ProxyChoice proxy = {},
                                                            const StepTrace* trace = nullptr);

// DialWebSocket's upgrade on `link`, made by ConnectWebSocketHost for the same
// scheme, host and port as `url`; within what `handshake_limit` leaves after
// the link's connect_time, failing as DialWebSocket.
asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> UpgradeWebSocket(
    asio::any_io_executor executor, WebSocketLink link, std::string url,
    WebSocketHeaderList headers, std::string subprotocol, std::chrono::seconds handshake_limit,
    int* answer_status = nullptr, const StepTrace* trace = nullptr);

// The Sec-WebSocket-Accept value a server must answer to `key` (RFC 6455 4.2.2).
std::string WebSocketAcceptValue(const std::string& key);

}  // namespace dz
