#include "local/channel_bridge.h"

#include <boost/asio/this_coro.hpp>

#include "base/byte_size.h"
#include "base/pipe.h"
#include "base/tasks.h"

namespace dz::local {
namespace {

// Closes the stream when the handler ends, whichever way it ends.
struct CloseOnExit {
  Stream& stream;
  ~CloseOnExit() { stream.Close(); }
};

// The remote side may send channel requests; none is supported, so each one
// that wants an answer gets a refusal.
asio::awaitable<void> RefuseChannelRequests(std::shared_ptr<ssh::Channel> channel) {
  while (auto request = co_await channel->NextRequest()) {
    if (request->want_reply && request->reply) request->reply(false);
  }
}

}  // namespace

asio::awaitable<void> BridgeConnection(std::unique_ptr<Stream> conn, std::shared_ptr<Logger> log,
                                       GetSSHConn ssh, ChannelOpenLines lines) {
  CloseOnExit close_conn{*conn};
  log->Debugf("Open");
  std::shared_ptr<ssh::Connection> connection;
  if (ssh) connection = co_await ssh();
  if (!connection) {
    log->Debugf("No remote connection");
    co_return;
  }
  const bool verbose = lines == ChannelOpenLines::kVerbose;
  if (verbose) log->Debugf("About to get new channel");
  // Named, not a temporary inside co_await: GCC 12 may destroy such temporaries twice.
  std::string channel_type = kChannelType;
  auto channel =
      co_await connection->OpenChannel(channel_type, kChannelWindowBytes, kChannelMaxPacketBytes);
  if (verbose) log->Debugf("Got new channel");
  if (!channel) {
    log->Infof("Stream error: %s", channel.error());
    co_return;
  }
  Spawn(co_await asio::this_coro::executor, RefuseChannelRequests(*channel));
  auto [sent, received] = co_await Pipe(*conn, **channel);
  log->Debugf("Close (sent %s received %s)", FormatByteSize(sent), FormatByteSize(received));
}

}  // namespace dz::local
