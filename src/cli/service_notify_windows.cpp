#include "cli/service_notify.h"

namespace dz::cli {

// Windows has no service manager that listens on NOTIFY_SOCKET; a service
// there learns of us from the ready file or the JSON events.
Status ServiceNotifier::Send(std::string_view) const { return Ok(); }

}  // namespace dz::cli
