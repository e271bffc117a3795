#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "base/result.h"
#include "base/run_context.h"
#include "ssh/client.h"

namespace dz::local {

// Returns the tunnel's current SSH connection; while the tunnel is down it may
// wait a bounded time for the next one. Null when there is none. Called from
// every connection handler.
using GetSSHConn = std::function<asio::awaitable<std::shared_ptr<ssh::Connection>>()>;

// Type of the SSH channel that carries one local connection.
inline constexpr const char* kChannelType = "revivod-eduziri";

// A local listener whose connections ride SSH channels.
class TunnelProxy {
 public:
  virtual ~TunnelProxy() = default;
  // Opens the listener and starts accepting until `ctx` ends; returns at once.
  // Fails with "<prefix>: <listen error>" when the listener cannot be opened.
  virtual Status Start(std::shared_ptr<RunContext> ctx) = 0;
};

}  // namespace dz::local
