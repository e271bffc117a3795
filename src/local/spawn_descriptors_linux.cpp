#include <unistd.h>

#include "local/spawn_descriptors_posix.h"

namespace dz::local {

// Descriptors 0 to 2 stay as the file actions left them, so `passed_on` needs
// nothing of its own.
short CloseTheRestInChild(posix_spawn_file_actions_t& actions, std::span<const int>) {
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  return 0;
}

}  // namespace dz::local
