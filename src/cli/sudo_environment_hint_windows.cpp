#include "cli/sudo_environment_hint.h"

namespace dz::cli {

// Windows has no root user: an elevated console keeps the user's own
// environment, so there is nothing to hint at.
void PrintSudoEnvironmentHint() {}

}  // namespace dz::cli
