#include <windows.h>

#include <cerrno>

#include "base/wide_text_windows.h"
#include "local/rename_without_replace.h"

namespace dz::local {

// Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
int RenameWithoutReplace(const std::string& from, const std::string& to) {
  if (::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0) != 0) return 0;
  switch (::GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace dz::local
