#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "base/format.h"
#include "base/random.h"
#include "base/wide_text_windows.h"
#include "cli/pid_file.h"
#include "cli/ready_file.h"

namespace dz::cli {

// As on other systems: a new file of our own, created exclusively, then moved
// into the path's place, so that a link planted at the path never receives the
// write. The file inherits the folder's access list; there are no mode bits.
Status ReadyFile::Write(std::string_view content) const {
  std::string temp_name;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kReadyTempAttempts; ++attempt) {
    temp_name = Sprintf("%s.%d.tmp", path_, RandomInt(0, 999999999));
    fd = ::_wopen(Widen(temp_name).c_str(),
                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return MakeError("open %s: %s", temp_name, SystemErrorText(errno));
  const std::string text = std::string(content) + "\n";
  const int written = ::_write(fd, text.data(), static_cast<unsigned>(text.size()));
  const int write_errno = written < 0 ? errno : ENOSPC;
  const bool closed = ::_close(fd) == 0;
  Status result = Ok();
  if (written != static_cast<int>(text.size())) {
    result = MakeError("write %s: %s", temp_name, SystemErrorText(write_errno));
  } else if (!closed) {
    result = MakeError("close %s: %s", temp_name, SystemErrorText(errno));
  } else if (!::MoveFileExW(Widen(temp_name).c_str(), Widen(path_).c_str(),
                            MOVEFILE_REPLACE_EXISTING)) {
    result = MakeError("rename %s to %s: %s", temp_name, path_,
                       LowerCaseStart(WindowsErrorText(::GetLastError())));
  }
  if (!result) ::_wunlink(Widen(temp_name).c_str());
  return result;
}

Status ReadyFile::Remove() const {
  if (!::DeleteFileW(Widen(path_).c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return MakeError("remove %s: %s", path_, LowerCaseStart(WindowsErrorText(error)));
    }
  }
  return Ok();
}

}  // namespace dz::cli
