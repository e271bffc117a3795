// Plays arbitrary bytes as the ADB server's answer to a request, taken as the
// client asks for them. The answer must be complete within the longest one the
// client reads, and a refusal's message, escaped as the log shows it, must
// hold no control character; nor may the error made from an acceptance whose
// text does not say the device is connected.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/printable_text.h"
#include "local/adb_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kLongestAnswer =
      dz::local::kAdbStatusBytes + dz::local::kAdbLengthBytes + dz::local::kAdbMaxMessageBytes;
  std::string answer;
  for (;;) {
    const auto missing = dz::local::AdbAnswerMissing(answer);
    if (!missing) return 0;
    if (*missing == 0) break;
    if (answer.size() + *missing > kLongestAnswer) std::abort();
    if (input.size() < *missing) return 0;
    answer += input.substr(0, *missing);
    input.remove_prefix(*missing);
  }
  const auto check_shown = [](std::string_view shown) {
    for (const char c : shown) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) std::abort();
    }
  };
  const dz::local::AdbAnswer read = dz::local::ReadAdbAnswer(answer);
  check_shown(dz::PrintableText(read.message));
  const dz::Status connected = dz::local::CheckAdbConnectReply("127.0.0.1:5555", read.message);
  if (!connected) check_shown(connected.error().Text());
  return 0;
}
