#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "transport/kernel_unsent_limit.h"

namespace dz {

// Windows has no low-water mark for unsent bytes, and a small send buffer would
// cap the throughput of its overlapped sends instead: the kernel's queue stays
// as Windows sizes it.
void LimitKernelUnsentBytes(boost::asio::ip::tcp::socket&) {}

boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> WriteWithinUnsentCap(
    boost::asio::ip::tcp::socket& socket, boost::asio::const_buffer buffer) {
  co_return co_await boost::asio::async_write(socket, buffer,
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace dz
