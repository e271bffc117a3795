#pragma once

// Readiness and status for a service manager that started us with
// NOTIFY_SOCKET set (a unit of Type=notify): one datagram per notification,
// lines of "NAME=value". Only POSIX systems have such a manager
// (service_notify_posix.cpp); elsewhere nothing is sent
// (service_notify_windows.cpp).

#include <string>
#include <string_view>

#include "base/result.h"

namespace dz::cli {

// The name of the variable that names the manager's socket.
inline constexpr const char* kNotifySocketVariable = "NOTIFY_SOCKET";

class ServiceNotifier {
 public:
  // Sends nowhere.
  ServiceNotifier() = default;
  // Sends to the socket `address`: a path, or "@name" for a name in the
  // abstract namespace (Linux).
  explicit ServiceNotifier(std::string address) : address_(std::move(address)) {}

  // The notifier NOTIFY_SOCKET asks for; one that sends nowhere when it is
  // unset or empty.
  static ServiceNotifier FromEnvironment();

  bool Enabled() const { return !address_.empty(); }

  // "READY=1" with the status line.
  Status Ready(std::string_view status) const;
  // "STATUS=<status>" (StatusAssignment).
  Status SetStatus(std::string_view status) const;
  // "STOPPING=1" with the status line.
  Status Stopping(std::string_view status) const;

  // Sends `message` as one datagram; nothing when not enabled.
  Status Send(std::string_view message) const;

 private:
  std::string address_;
};

// "STATUS=<status>\n" with every line end in `status` replaced by a space, so
// that no text in it (a peer's, say) can add an assignment of its own.
std::string StatusAssignment(std::string_view status);

}  // namespace dz::cli
