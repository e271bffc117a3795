#pragma once

// The global request that times the path: every server answers it, with
// success or failure, in order, once it has read everything sent before it.
// Flow control follows the data with it, and the keepalive sends it to a
// silent server, whose answer proves the link alive.

#include "ssh/wire.h"

namespace dz::ssh {

// The payload of one timed request.
Bytes TimedRequest();

}  // namespace dz::ssh
