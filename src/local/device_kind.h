#pragma once

// What differs between the kinds of device a run brings over, behind one
// interface: the session's creation path, what is readied before the tunnel,
// the local endpoint served over it, and what is put back at the end. One
// implementation per kind, each in a file of its own; FindDeviceKind
// (local/device_kinds.cpp) maps the command name to it. Nothing above this
// folder asks which kind it has.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "base/result.h"
#include "base/run_context.h"
#include "local/tunnel_proxy.h"

namespace dz::local {

// The local endpoint of one run, driven on the loop.
class DeviceEndpoint {
 public:
  virtual ~DeviceEndpoint() = default;
  // Called after every connect of the tunnel: serves the endpoint the first
  // time and announces it again after a reconnect where the kind needs that.
  // Fails with the step's error; the run goes on, and the next connect tries again.
  virtual asio::awaitable<Status> Attach(std::shared_ptr<RunContext> ctx, GetSSHConn ssh) = 0;
};

class DeviceKind {
 public:
  virtual ~DeviceKind() = default;

  // The command that selects this kind.
  virtual std::string_view Command() const = 0;
  // The path of the session's creation request, below the API base.
  virtual std::string_view CreatePath() const = 0;

  // On the main thread, once the signals are caught and before the session is
  // created: readies the machine. A failure ends the run with its text.
  virtual Status Prepare() const = 0;
  // True when Prepare changes the machine, so that a start that fails must put
  // it back too.
  virtual bool ChangesMachine() const = 0;

  // The endpoint of one run. `logger` is the run's; `adb_path` the command's
  // --adbpath, empty to look adb up when the kind needs it.
  virtual std::unique_ptr<DeviceEndpoint> NewEndpoint(std::shared_ptr<Logger> logger,
                                                      std::string adb_path) const = 0;

  // At the end, on any thread but the loop's, after the run's context was
  // cancelled (or after a start that failed): waits, bounded, until the
  // endpoint has let go of what it held, then puts back what Prepare moved,
  // once. Succeeds at once when nothing was moved; the error is the whole
  // line the shutdown writes before it ends with status 1.
  virtual Status Restore() const = 0;
};

// The kind the command `command` selects, or null when there is none.
const DeviceKind* FindDeviceKind(std::string_view command);

}  // namespace dz::local
