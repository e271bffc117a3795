#include "cli/argument_memory.h"

namespace dz::cli {

// Windows lets only the same user and administrators read another process's
// command line, who may read its memory anyway; and the line the system
// keeps is not the C library's argv, so there is nothing to overwrite here.
void RememberArguments(int /*argc*/, char** /*argv*/) {}

void HideOptionValues(const std::string& /*name*/) {}

}  // namespace dz::cli
