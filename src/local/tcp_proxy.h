#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "base/logger.h"
#include "local/remote.h"
#include "local/tunnel_proxy.h"

namespace dz::local {

// Listens on a local IPv4 TCP address and carries each accepted connection over
// an SSH channel of its own.
class TCPProxy : public TunnelProxy, public std::enable_shared_from_this<TCPProxy> {
 public:
  TCPProxy(const Logger& logger, GetSSHConn ssh, int index, Remote remote);

  // Listens at remote's LocalHost:LocalPort (IPv4 only) and starts the accept
  // loop; fails with "<prefix>: <listen error>" and starts nothing.
  Status Start(std::shared_ptr<RunContext> ctx) override;

  int Id() const { return id_; }

 private:
  asio::awaitable<void> listenNet(std::shared_ptr<RunContext> ctx,
                                  std::shared_ptr<asio::ip::tcp::acceptor> listener);
  asio::awaitable<void> accept(asio::ip::tcp::socket conn);

  std::shared_ptr<Logger> logger_;
  GetSSHConn ssh_;
  int id_;
  std::atomic<std::int64_t> count_{0};
  Remote remote_;
};

// Creates the proxy with id index+1, its logger forked from `logger` as
// "proxy#<id>:<remote text>".
std::shared_ptr<TCPProxy> NewTCPProxy(const Logger& logger, GetSSHConn ssh, int index,
                                      Remote remote);

// True when a Start error was caused by the address being taken already.
bool IsAddressInUse(const Error& start_error);

}  // namespace dz::local
