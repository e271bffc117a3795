#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "base/format.h"
#include "base/logger.h"
#include "base/random.h"
#include "base/wide_text_windows.h"
#include "cli/pid_file.h"

namespace dz::cli {

void generatePidFile() {
  const auto fail = [](const char* op, const std::string& text) {
    stdlog::Fatal(Sprintf("%s %s: %s", op, kPidFileName, text));
  };
  // As on other systems: the pid goes to a new file of our own, created
  // exclusively, which then replaces the name, so that a hard link planted at
  // the name never receives the write.
  std::wstring temp_name;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kPidTempAttempts; ++attempt) {
    temp_name = Widen(Sprintf("%s.%d", kPidFileName, RandomInt(0, 999999999)));
    fd = ::_wopen(temp_name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail("open", SystemErrorText(errno));
  const std::string pid = std::to_string(::GetCurrentProcessId());
  const int written = ::_write(fd, pid.data(), static_cast<unsigned>(pid.size()));
  const int write_errno = written < 0 ? errno : ENOSPC;
  const bool closed = ::_close(fd) == 0;
  std::string failure;
  const char* failed_op = "write";
  if (written != static_cast<int>(pid.size())) {
    failure = SystemErrorText(write_errno);
  } else if (!closed) {
    failure = SystemErrorText(errno);
    failed_op = "close";
  } else if (!::MoveFileExW(temp_name.c_str(), Widen(kPidFileName).c_str(),
                            MOVEFILE_REPLACE_EXISTING)) {
    failure = LowerCaseStart(WindowsErrorText(::GetLastError()));
    failed_op = "open";
  }
  if (!failure.empty()) {
    ::_wunlink(temp_name.c_str());
    fail(failed_op, failure);
  }
}

}  // namespace dz::cli
