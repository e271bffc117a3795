/*
 * Tells which standard descriptors a spawned child inherits untouched, given what is captured.
 */
#include "local/spawn_descriptors_posix.h"

#include <unistd.h>

namespace dz::local {

std::vector<int> StandardDescriptorsPassedOn(CaptureOutput capture) {
  if (capture == CaptureOutput::kStdoutAndStderr) return {};
  return {STDERR_FILENO};
}

}  // namespace dz::local
