#pragma once

namespace dz::cli {

// Raises the soft limit on open descriptors to the hard limit, capped as
// SoftFileLimitToAskFor says, as servers of many connections do: every local
// connection holds one. Leaves the limit as it is when it is higher already
// or cannot be changed.
void RaiseOpenFileLimit();

}  // namespace dz::cli
