#pragma once

// Caps the bytes that the kernel holds unsent on a WebSocket's TCP socket at
// kMaxKernelUnsentBytes where the system offers a way. Systems differ in what
// the mark does (kernel_unsent_limit_linux.cpp, kernel_unsent_limit_macos.cpp,
// kernel_unsent_limit_windows.cpp), so the writes go through here too.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <tuple>

namespace dz {

// The most bytes the kernel may hold unsent on a WebSocket's TCP socket. What
// waits there can no longer be reordered, so a keystroke queued behind it waits
// for all of it; the rest waits in our own queues, where the order is ours. The
// socket reports itself writable only below this, so every write waits for it.
inline constexpr int kMaxKernelUnsentBytes = 16 * 1024;

// A socket that refuses still carries the data, only with more of it out of
// our hands, so a failure is no reason to end the connection: none is reported.
void LimitKernelUnsentBytes(boost::asio::ip::tcp::socket& socket);

// Writes all of `buffer` to a socket that LimitKernelUnsentBytes set up, in
// the way that keeps the kernel's unsent bytes near the cap: the bytes
// written and the first failure.
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> WriteWithinUnsentCap(
    boost::asio::ip::tcp::socket& socket, boost::asio::const_buffer buffer);

}  // namespace dz
