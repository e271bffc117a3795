#include <windows.h>

#include <utility>

#include "base/format.h"
#include "base/wide_text_windows.h"
#include "local/file_lock.h"

namespace dz::local {

struct FileLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
};

FileLock::FileLock(std::string path, std::unique_ptr<Handle> handle, bool existed)
    : path_(std::move(path)), handle_(std::move(handle)), existed_(existed) {}

FileLock::~FileLock() = default;

// An open that shares nothing is the lock: no other process can open the file
// until the handle closes, which the system does when the process ends.
Result<std::unique_ptr<FileLock>> FileLock::TryTake(const std::string& path) {
  auto handle = std::make_unique<Handle>();
  handle->file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = ::GetLastError();
  if (handle->file == INVALID_HANDLE_VALUE) {
    if (error == ERROR_SHARING_VIOLATION) return std::unique_ptr<FileLock>();
    return MakeError("open %s: Windows error %d", path, static_cast<int>(error));
  }
  const bool existed = error == ERROR_ALREADY_EXISTS;
  return std::unique_ptr<FileLock>(new FileLock(path, std::move(handle), existed));
}

void FileLock::Remove() {
  // Marked for deletion through the open handle: gone once the handle closes.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  ::SetFileInformationByHandle(handle_->file, FileDispositionInfo, &disposition,
                               sizeof disposition);
}

}  // namespace dz::local
