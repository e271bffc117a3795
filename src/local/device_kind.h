#pragma once

// What differs between the kinds of device a run brings over, behind one
// interface: the command and the flags of its own, what is readied before the
// tunnel, the local endpoint served over it, and what is put back at the end.
// One implementation per kind, each in a file of its own; FindDeviceKind
// (local/device_kinds.cpp) maps the command name to it, and a kind defined
// elsewhere (a test's) joins by RegisterDeviceKind. Nothing above this folder
// asks which kind it has.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "base/result.h"
#include "base/run_context.h"
#include "local/tunnel_proxy.h"

namespace dz::local {

// The flag every kind takes: the adb executable. On Windows every kind needs
// it (the rule is the command's, cli/bridge_command.cpp); only android uses it.
inline constexpr char kAdbPathFlag[] = "adbpath";

// A string flag of a kind's own, given as --<name> <value>.
struct KindFlag {
  std::string name;
  // Its lines in the command's option table, each ending in a line end.
  std::string help;
};

// The values a kind's endpoint is made from: the kind's own flags and the
// flag every kind shares, by name; empty when not given.
class KindOptions {
 public:
  void Set(std::string name, std::string value);
  std::string Value(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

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
  // The flags the command takes besides those every kind shares; none by default.
  virtual std::vector<KindFlag> Flags() const { return {}; }
  // Checks the values of those flags before anything else happens; the
  // error is the one line that refuses the run.
  virtual Status CheckOptions(const KindOptions&) const { return Ok(); }

  // The paths below the API base: the session's creation for this kind, a
  // session's own (its deletion) and its tunnel.
  std::string CreatePath() const;
  static std::string SessionPath(std::string_view session_id);
  static std::string TunnelPath(std::string_view session_id);

  // On the main thread, once the signals are caught and before the session is
  // created: readies the machine. A failure ends the run with its text.
  virtual Status Prepare() const = 0;
  // True when Prepare changes the machine, so that a start that fails must put
  // it back too.
  virtual bool ChangesMachine() const = 0;

  // The endpoint of one run. `logger` is the run's; `options` the values of
  // the kind's flags (Flags) and of kAdbPathFlag.
  virtual std::unique_ptr<DeviceEndpoint> NewEndpoint(std::shared_ptr<Logger> logger,
                                                      const KindOptions& options) const = 0;

  // At the end, on any thread but the loop's, after the run's context was
  // cancelled (or after a start that failed): waits, bounded, until the
  // endpoint has let go of what it held, then puts back what Prepare moved,
  // once. Succeeds at once when nothing was moved; the error is the whole
  // line the shutdown writes before it ends with status 1.
  virtual Status Restore() const = 0;
};

// The kind the command `command` selects, or null when there is none.
const DeviceKind* FindDeviceKind(std::string_view command);
// Adds `kind`, which must never be destroyed, to those FindDeviceKind knows.
// Before the command line is dispatched, from one thread.
void RegisterDeviceKind(const DeviceKind& kind);

}  // namespace dz::local
