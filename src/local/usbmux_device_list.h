#pragma once

// Which devices the remote usbmux side lists: the iOS device is usable once it
// does. The program asks itself, over a channel of its own, with the same
// request the local tools send (ListDevices), and reads the UDIDs from the
// answer.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "local/tunnel_proxy.h"

namespace dz::local {

// A usbmux message: a header of four little-endian 32-bit fields (the whole
// length, version 1, type 8 for a property list, the tag), then an XML
// property list.
inline constexpr std::size_t kUsbmuxHeaderBytes = 16;
inline constexpr std::uint32_t kUsbmuxPlistVersion = 1;
inline constexpr std::uint32_t kUsbmuxPlistMessage = 8;
// The longest answer read; a device list is a few kilobytes.
inline constexpr std::size_t kUsbmuxMaxMessageBytes = 1 << 20;

// The ListDevices request with `tag`.
std::string EncodeUsbmuxListDevices(std::uint32_t tag);

// How many more bytes the message that begins `received` needs; 0 once it is
// complete. Fails for a header that is not a property list message of version
// 1 or whose length is below the header's or above kUsbmuxMaxMessageBytes.
Result<std::size_t> UsbmuxMessageMissing(std::string_view received);

// The SerialNumber (the UDID) of every device in a ListDevices answer's
// property list, in order, with XML's character entities decoded. The text is
// the peer's: escape it before showing it.
std::vector<std::string> UsbmuxListedSerials(std::string_view plist);

// Opens a channel on the connection `ssh` gives, sends ListDevices and returns
// the UDIDs the answer lists. Fails with the step that failed.
asio::awaitable<Result<std::vector<std::string>>> ListRemoteUsbmuxDevices(GetSSHConn ssh);

}  // namespace dz::local
