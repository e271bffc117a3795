#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/standard_error.h"

namespace dz {
namespace {

std::atomic<bool> standard_error_failed{false};

}  // namespace

void WriteStandardError(std::string_view text) {
  if (standard_error_failed.load()) return;
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor left non-blocking by another program loses this line only.
      if (errno != EAGAIN && errno != EWOULDBLOCK) standard_error_failed = true;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace dz
