/*
 * Selects the colon form, which looks for port 5037 as ":5037 ".
 */
#include "local/netstat_probe.h"

namespace dz::local {

NetstatAddressForm NetstatFormHere() { return NetstatAddressForm::kColonPort; }

}  // namespace dz::local
