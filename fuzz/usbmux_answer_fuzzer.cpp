// Plays arbitrary bytes as the remote usbmux side's answer to ListDevices,
// taken as the client asks for them. The answer must stay within the longest
// one the client reads, and every UDID read from it must come from the
// answer's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "local/usbmux_device_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string answer;
  for (;;) {
    const auto missing = dz::local::UsbmuxMessageMissing(answer);
    if (!missing) return 0;
    if (*missing == 0) break;
    if (answer.size() + *missing > dz::local::kUsbmuxMaxMessageBytes) std::abort();
    if (input.size() < *missing) break;
    answer += input.substr(0, *missing);
    input.remove_prefix(*missing);
  }
  const std::string_view plist =
      answer.size() > dz::local::kUsbmuxHeaderBytes
          ? std::string_view(answer).substr(dz::local::kUsbmuxHeaderBytes)
          : std::string_view();
  for (const std::string& serial : dz::local::UsbmuxListedSerials(plist)) {
    if (serial.size() > plist.size()) std::abort();
  }
  return 0;
}
