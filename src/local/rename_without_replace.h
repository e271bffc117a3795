#pragma once

// A rename that never replaces what is at its target, checked and done by the
// file system in one step (rename_without_replace_linux.cpp, _macos.cpp,
// _windows.cpp).

#include <string>

namespace dz::local {

// Renames `from` to `to` unless something is at `to`. Returns 0, or the
// system's error number (EEXIST when `to` is taken), changing nothing.
int RenameWithoutReplace(const std::string& from, const std::string& to);

}  // namespace dz::local
