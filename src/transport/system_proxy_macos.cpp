#include <mutex>

#include "base/logger.h"
#include "transport/command_output.h"
#include "transport/system_proxy.h"

namespace dz {

// scutil prints the settings of System Settings' Proxies pane (the
// configuration daemon's State:/Network/Global/Proxies) without linking the
// SystemConfiguration framework, which this build has not.
const SystemProxySettings& SystemProxies() {
  static SystemProxySettings settings;
  static std::once_flag once;
  std::call_once(once, [] {
    const auto output = CommandOutput({"/usr/sbin/scutil", "--proxy"});
    if (!output) return;
    settings = ParseScutilProxy(*output);
    if (settings.automatic) {
      stdlog::Println(
          "The system's proxy settings use automatic proxy configuration, which is not read: "
          "name the proxy with --proxy or HTTPS_PROXY if one is needed");
    }
  });
  return settings;
}

}  // namespace dz
