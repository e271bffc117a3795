#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <utility>

#include "base/stream.h"

namespace dz {

// Bytes one direction copies per read.
inline constexpr std::size_t kPipeChunkBytes = 32 * 1024;

// Copies `src` -> `dst` and `dst` -> `src` at once until either direction ends,
// then closes `src` and `dst` (once) and waits for the other direction.
// Returns (sent, received): the bytes `dst` accepted and the bytes `src` accepted.
// Both streams must outlive the call; closing them again afterwards is harmless.
asio::awaitable<std::pair<std::int64_t, std::int64_t>> Pipe(Stream& src, Stream& dst);

}  // namespace dz
