/*
 * Builds the notification texts and passes them to Send, which each platform defines separately.
 * READY and STOPPING take a line of their own ahead of the status line.
 */
#include "cli/service_notify.h"

#include <cstdlib>

namespace dz::cli {

std::string StatusAssignment(std::string_view status) {
  std::string line = "STATUS=";
  for (char c : status) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  return line;
}

ServiceNotifier ServiceNotifier::FromEnvironment() {
  const char* address = std::getenv(kNotifySocketVariable);
  // An empty value takes the second constructor and leaves address_ empty, so Enabled() is false
  // then too.
  return address == nullptr ? ServiceNotifier() : ServiceNotifier(address);
}

Status ServiceNotifier::Ready(std::string_view status) const {
  return Send("READY=1\n" + StatusAssignment(status));
}

Status ServiceNotifier::SetStatus(std::string_view status) const {
  return Send(StatusAssignment(status));
}

Status ServiceNotifier::Stopping(std::string_view status) const {
  return Send("STOPPING=1\n" + StatusAssignment(status));
}

}  // namespace dz::cli
