/*
 * Listens on a Unix-domain socket and hands each accepted connection to the channel bridge. Start
 * binds the path, notes the identity of the file this creates, listens, opens the file to every
 * user and spawns the accept loop. That identity later decides whether closing may delete the
 * file, and the promise behind ListenerDone tells waiting threads when the path will no longer be
 * touched.
 */
#include "local/usbmuxd_sock_proxy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/tasks.h"
#include "local/accept_loop.h"
#include "local/channel_bridge.h"
#include "local/socket_file.h"
#include "local/socket_stream.h"

namespace dz::local {
namespace {

using stream_protocol = asio::local::stream_protocol;

Error ListenError(const std::string& path, const char* step, const error_code& ec) {
  return Error("listen unix " + path + ": " + step + ": " + ec.message());
}

}  // namespace

// The promise is declared before the future, so it exists when the future is taken from it.
// get_future works only once per promise; sharing the result lets many threads wait.
UsbmuxdSockProxy::UsbmuxdSockProxy(const Logger& logger, GetSSHConn ssh, int index,
                                   std::string path)
    : logger_(logger.Fork("proxy#%d:%s", index + 1, path)),
      ssh_(std::move(ssh)),
      id_(index + 1),
      path_(std::move(path)),
      listener_done_(listener_done_promise_.get_future().share()) {}

std::shared_ptr<UsbmuxdSockProxy> NewUsbmuxdSockProxy(const Logger& logger, GetSSHConn ssh,
                                                      int index, std::string path) {
  return std::make_shared<UsbmuxdSockProxy>(logger, std::move(ssh), index, std::move(path));
}

Status UsbmuxdSockProxy::Start(std::shared_ptr<RunContext> ctx) {
  logger_->Debugf("Opening usbmux socket");
  auto listener = std::make_shared<Acceptor>(ctx->Executor());
  error_code ec;
  listener->open(stream_protocol(), ec);
  if (ec) {
    return MakeError("%s: %w", logger_->Prefix(), ListenError(path_, "socket", ec));
  }
  // Binding creates the socket file and fails when anything already exists at the path, so an
  // earlier socket has to be moved away first.
  listener->bind(stream_protocol::endpoint(path_), ec);
  if (ec) {
    return MakeError("%s: %w", logger_->Prefix(), ListenError(path_, "bind", ec));
  }
  // Taken right after the bind, to leave little time for another file to take the path. If it
  // cannot be read, CloseListener leaves the file alone.
  socket_file_ = IdentifyFile(path_);
  listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // From the bind on there is a file to clean up, which the earlier failures did not have.
    CloseListener(*listener);
    return MakeError("%s: %w", logger_->Prefix(), ListenError(path_, "listen", ec));
  }
  // A failure is only logged: the proxy still serves those users whom the file's present mode lets
  // in.
  if (Status opened = OpenSocketToEveryone(path_); !opened) {
    logger_->Infof("Could not set permissions of usbmuxd socket: %v", opened.error());
  }
  // The promise is fulfilled only through the loop's steps, so wait on ListenerDone only after
  // Start has succeeded.
  Spawn(ctx->Executor(), listenSock(ctx, std::move(listener)));
  return Ok();
}

void UsbmuxdSockProxy::CloseListener(Acceptor& listener) {
  error_code ignored;
  listener.close(ignored);
  // Closing a Unix-domain socket does not delete its file, and a leftover would make the next bind
  // fail.
  if (socket_file_) RemoveIfStillOurs(path_, *socket_file_);
}

asio::awaitable<void> UsbmuxdSockProxy::listenSock(std::shared_ptr<RunContext> ctx,
                                                   std::shared_ptr<Acceptor> listener) {
  auto self = shared_from_this();
  logger_->Debugf("Listening on %s", path_);
  AcceptLoopSteps<stream_protocol> steps;
  steps.serve = [self](stream_protocol::socket conn) { return self->accept(std::move(conn)); };
  steps.close = [self, listener] {
    self->CloseListener(*listener);
    self->logger_->Debugf("Closed");
  };
  // After an accept failure the listener stays open but nothing removes its
  // file later either: the restore may go ahead.
  steps.watch_done = [self] { self->listener_done_promise_.set_value(); };
  co_await RunAcceptLoop(ctx, listener, *logger_, steps);
}

asio::awaitable<void> UsbmuxdSockProxy::accept(stream_protocol::socket conn) {
  auto self = shared_from_this();
  const std::int64_t number = count_.fetch_add(1) + 1;
  // Named, not temporaries inside co_await: GCC 12 may destroy such temporaries twice.
  std::unique_ptr<Stream> local = std::make_unique<UnixStream>(std::move(conn));
  std::shared_ptr<Logger> log = logger_->Fork("conn#%d", number);
  co_await BridgeConnection(std::move(local), std::move(log), ssh_, ChannelOpenLines::kQuiet);
}

}  // namespace dz::local
