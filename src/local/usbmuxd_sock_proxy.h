#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/logger.h"
#include "local/socket_file.h"
#include "local/tunnel_proxy.h"
#include "local/usbmux_paths.h"

namespace dz::local {

// Listens on the usbmux Unix socket and carries each accepted connection over an
// SSH channel of its own.
class UsbmuxdSockProxy : public TunnelProxy, public std::enable_shared_from_this<UsbmuxdSockProxy> {
 public:
  UsbmuxdSockProxy(const Logger& logger, GetSSHConn ssh, int index, std::string path);

  // Listens on the socket path, opens it to every user and starts the accept
  // loop; fails with "<prefix>: <listen error>" and starts nothing.
  Status Start(std::shared_ptr<RunContext> ctx) override;

  // Becomes ready once the listener will remove nothing more: it has been closed
  // and its socket file removed, or its accept loop has ended on its own. Safe to
  // wait on from any thread.
  std::shared_future<void> ListenerDone() const { return listener_done_; }

  int Id() const { return id_; }

 private:
  using Acceptor = asio::local::stream_protocol::acceptor;

  asio::awaitable<void> listenSock(std::shared_ptr<RunContext> ctx,
                                   std::shared_ptr<Acceptor> listener);
  asio::awaitable<void> accept(asio::local::stream_protocol::socket conn);
  // Closes the listener and removes its socket file, unless the file at the path
  // is no longer the one this listener created.
  void CloseListener(Acceptor& listener);

  std::shared_ptr<Logger> logger_;
  GetSSHConn ssh_;
  int id_;
  std::atomic<std::int64_t> count_{0};
  std::string path_;
  std::optional<FileIdentity> socket_file_;
  std::promise<void> listener_done_promise_;
  std::shared_future<void> listener_done_;
};

// Creates the proxy with id index+1 on `path`, its logger forked from `logger`
// as "proxy#<id>:<path>".
std::shared_ptr<UsbmuxdSockProxy> NewUsbmuxdSockProxy(const Logger& logger, GetSSHConn ssh,
                                                      int index, std::string path = UsbmuxdPath);

}  // namespace dz::local
