// Feeds arbitrary bytes, one at a time as the tunnel reads them, to the reader
// of an HTTP proxy's answer to CONNECT. The reader must decide within its bound
// on the head, and the reason phrase, escaped as the log shows it, must hold
// no control character.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/printable_text.h"
#include "transport/http_proxy_answer.h"

namespace {

bool HasControlByte(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string received;
  for (std::size_t i = 0;; ++i) {
    const auto answer = dz::ReadProxyAnswer(received);
    if (!answer) return 0;
    if (*answer) {
      if ((*answer)->status < 0 || (*answer)->status > 999) std::abort();
      if (HasControlByte(dz::PrintableText((*answer)->reason))) std::abort();
      return 0;
    }
    if (received.size() >= dz::kMaxProxyAnswerHeadBytes) std::abort();
    if (i == size) return 0;
    received += static_cast<char>(data[i]);
  }
}
