#pragma once

// The ios kind: the remote iOS device appears on the usbmux socket. Before the
// tunnel the system daemon's socket is moved aside (local/usbmux_run_backup.h);
// the first connect starts the usbmux socket proxy on its path, which then
// stays across reconnects; the end waits for the proxy to remove its socket
// file and moves the daemon's socket back.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "base/logger.h"
#include "base/result.h"
#include "base/run_context.h"
#include "local/device_kind.h"
#include "local/tunnel_proxy.h"
#include "local/usbmux_paths.h"

namespace dz::local {

// How long the shutdown waits for the usbmux listener to let go of its path.
inline constexpr std::chrono::milliseconds kUsbmuxdListenerCloseWait{2000};

// The ios kind, for FindDeviceKind.
const DeviceKind& IOSDeviceKind();

// Makes the remote iOS device appear on the usbmux socket at `path`: starts the
// usbmux socket proxy there. Fails with the proxy's start error.
asio::awaitable<Status> AttachIOS(std::shared_ptr<Logger> logger, std::shared_ptr<RunContext> ctx,
                                  GetSSHConn ssh, std::string path = UsbmuxdPath);

// For the shutdown, on any thread but the loop's, after the run's context was
// cancelled: waits up to `timeout` until the usbmux listener has been closed and
// its socket file removed, so that restoring the daemon's socket cannot be undone
// by that removal. Returns true when nothing is left to wait for (also when no
// proxy was started), false on time-out.
bool WaitUsbmuxdListenerClosed(std::chrono::milliseconds timeout = kUsbmuxdListenerCloseWait);

}  // namespace dz::local
