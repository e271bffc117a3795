#include "local/spawn_descriptors_posix.h"

namespace dz::local {

// With POSIX_SPAWN_CLOEXEC_DEFAULT the child keeps only the descriptors that a
// file action sets or names as inherited: a standard descriptor left out here
// would be closed, and the program's next open in the child would take its number.
short CloseTheRestInChild(posix_spawn_file_actions_t& actions, std::span<const int> passed_on) {
  for (const int fd : passed_on) posix_spawn_file_actions_addinherit_np(&actions, fd);
  return POSIX_SPAWN_CLOEXEC_DEFAULT;
}

}  // namespace dz::local
