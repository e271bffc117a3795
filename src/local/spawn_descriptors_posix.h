#pragma once

#include <spawn.h>

#include <span>
#include <vector>

#include "local/process.h"

namespace dz::local {

// The standard descriptors that no file action of RunProcess sets: the child
// gets ours as they are (standard error, unless it is captured).
std::vector<int> StandardDescriptorsPassedOn(CaptureOutput capture);

// Has the child start with no descriptor of ours but 0, 1 and 2: those the file
// actions set and `passed_on`. Returns the spawn flags this needs, to be joined
// with the caller's. Linux closes the rest by a file action
// (spawn_descriptors_linux.cpp); macOS closes all by default and keeps what is
// named (spawn_descriptors_macos.cpp), so a descriptor not named there is lost.
short CloseTheRestInChild(posix_spawn_file_actions_t& actions, std::span<const int> passed_on);

}  // namespace dz::local
