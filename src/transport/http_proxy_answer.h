#pragma once

// An HTTP proxy's answer to CONNECT, read from the bytes as they arrive.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

// Bound on the answer's head: a proxy that sends more is not answering CONNECT.
inline constexpr std::size_t kMaxProxyAnswerHeadBytes = 16 * 1024;

struct ProxyAnswer {
  int status = 0;
  std::string reason;  // as the proxy sent it: escape before showing
};

// Reads the answer's head from `received`, all bytes of the answer so far: the
// status and the reason once the blank line that ends the head is there,
// nothing while more is needed. Fails, in words that follow "proxy <url>: ",
// as soon as the bytes cannot start an HTTP answer, for a malformed status
// line, and for a head beyond kMaxProxyAnswerHeadBytes.
Result<std::optional<ProxyAnswer>> ReadProxyAnswer(std::string_view received);

}  // namespace dz
