#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "local/rename_without_replace.h"

namespace dz::local {

int RenameWithoutReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

}  // namespace dz::local
