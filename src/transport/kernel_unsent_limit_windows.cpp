#include "transport/kernel_unsent_limit.h"

namespace dz {

// Windows has no low-water mark for unsent bytes, and a small send buffer would
// cap the throughput of its overlapped sends instead: the kernel's queue stays
// as Windows sizes it.
void LimitKernelUnsentBytes(boost::asio::ip::tcp::socket&) {}

}  // namespace dz
