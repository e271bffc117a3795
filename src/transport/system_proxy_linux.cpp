#include "transport/system_proxy.h"

namespace dz {

// Linux keeps proxy settings per desktop (GNOME, KDE); its tools, and this
// program, follow the environment.
const SystemProxySettings& SystemProxies() {
  static const SystemProxySettings none;
  return none;
}

}  // namespace dz
