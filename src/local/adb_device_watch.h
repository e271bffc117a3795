#pragma once

// After the connect request the ADB server still has to complete the device's
// handshake: until it lists our serial as "device", adb commands fail. This
// follows the server's view of the serial until then.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/logger.h"
#include "base/result.h"
#include "base/run_context.h"
#include "local/adb_client.h"

namespace dz::local {

// How often the server is asked while the device is not ready.
inline constexpr std::chrono::milliseconds kAdbStatePollInterval{250};
// How long the device may take before the run says what holds it up: the ADB
// server itself waits up to 10 s for a network device's handshake.
inline constexpr std::chrono::milliseconds kAdbReadyPatience{15000};

// The line that says the device at `serial` refused this computer's adb key,
// and what to do about it.
std::string AdbUnauthorizedText(std::string_view serial);

// Asks `client` for the state of `serial` every kAdbStatePollInterval and
// calls `changed` with each state that differs from the last (the first
// included). Returns once the state is "device", or with an error of kind
// kCancelled when `ctx` ends first. Logs at info, once each: that the device
// refused this computer's adb key when it is "unauthorized", and the state it
// is in when it is still not ready after `patience`; it goes on watching.
asio::awaitable<Status> WaitForAdbDevice(AdbClient client, std::string serial,
                                         std::shared_ptr<RunContext> ctx,
                                         std::shared_ptr<Logger> logger,
                                         std::function<void(const AdbDeviceState&)> changed,
                                         std::chrono::milliseconds patience = kAdbReadyPatience);

}  // namespace dz::local
