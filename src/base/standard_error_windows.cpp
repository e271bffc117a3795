#include <windows.h>

#include <atomic>

#include "base/standard_error.h"
#include "base/wide_text_windows.h"

namespace dz {
namespace {

std::atomic<bool> standard_error_failed{false};

}  // namespace

void WriteStandardError(std::string_view text) {
  if (standard_error_failed.load()) return;
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // A console: wide text shows every character, whatever its code page is.
    const std::wstring wide = Widen(std::string(text));
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      standard_error_failed = true;
    }
    return;
  }
  // A file or a pipe gets the bytes as they are, as on other systems.
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      standard_error_failed = true;
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace dz
