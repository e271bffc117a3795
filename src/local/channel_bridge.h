#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "base/logger.h"
#include "base/stream.h"
#include "local/tunnel_proxy.h"

namespace dz::local {

// Window and largest packet offered for a channel that carries a local connection.
inline constexpr std::uint32_t kChannelWindowBytes = 2097152;
inline constexpr std::uint32_t kChannelMaxPacketBytes = 32768;

// How much the connection handler says around opening the channel.
enum class ChannelOpenLines { kQuiet, kVerbose };

// Carries one accepted local connection over a new SSH channel until either side
// ends, logging through `log` (the connection's own logger). `conn` is closed on
// every path.
asio::awaitable<void> BridgeConnection(std::unique_ptr<Stream> conn, std::shared_ptr<Logger> log,
                                       GetSSHConn ssh, ChannelOpenLines lines);

}  // namespace dz::local
