#include <stdio.h>

#include <cerrno>

#include "local/rename_without_replace.h"

namespace dz::local {

int RenameWithoutReplace(const std::string& from, const std::string& to) {
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 0;
  return errno;
}

}  // namespace dz::local
