#include "local/netstat_probe.h"

namespace dz::local {

// BSD's netstat joins address and port with a dot, IPv6 addresses too.
NetstatAddressForm NetstatFormHere() { return NetstatAddressForm::kDotPort; }

}  // namespace dz::local
