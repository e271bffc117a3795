#pragma once

// Caps the bytes that the kernel holds unsent on a WebSocket's TCP socket at
// kMaxKernelUnsentBytes where the system offers a way (kernel_unsent_limit_posix.cpp,
// kernel_unsent_limit_windows.cpp).

#include <boost/asio/ip/tcp.hpp>

namespace dz {

// The most bytes the kernel may hold unsent on a WebSocket's TCP socket. What
// waits there can no longer be reordered, so a keystroke queued behind it waits
// for all of it; the rest waits in our own queues, where the order is ours. The
// socket reports itself writable only below this, so every write waits for it.
inline constexpr int kMaxKernelUnsentBytes = 16 * 1024;

// A socket that refuses still carries the data, only with more of it out of
// our hands, so a failure is no reason to end the connection: none is reported.
void LimitKernelUnsentBytes(boost::asio::ip::tcp::socket& socket);

}  // namespace dz
