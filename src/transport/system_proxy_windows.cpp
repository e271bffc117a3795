#include "transport/system_proxy.h"

namespace dz {

// The Windows build follows the environment and --proxy, as curl does there.
const SystemProxySettings& SystemProxies() {
  static const SystemProxySettings none;
  return none;
}

}  // namespace dz
