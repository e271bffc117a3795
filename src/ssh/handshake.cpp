#include <boost/asio/this_coro.hpp>
#include <utility>

#include "base/format.h"
#include "ssh/auth.h"
#include "ssh/client.h"
#include "ssh/connection.h"
#include "ssh/transport.h"

namespace dz::ssh {

asio::awaitable<Result<std::shared_ptr<Connection>>> Handshake(std::unique_ptr<Stream> stream,
                                                               ClientSettings settings) {
  auto executor = co_await asio::this_coro::executor;
  // Version exchange and the first key exchange; on failure the transport has
  // already closed the stream.
  Result<std::unique_ptr<Transport>> transport =
      co_await StartTransport(std::move(stream), settings);
  if (!transport) co_return MakeError("ssh: handshake failed: %w", transport.error());
  // Authentication.
  Status authenticated = co_await Authenticate(**transport, settings);
  if (!authenticated) {
    (*transport)->Close();
    co_return MakeError("ssh: handshake failed: %w", authenticated.error());
  }
  co_return StartConnection(executor, std::move(*transport));
}

}  // namespace dz::ssh
