/*
 * Finds a program along PATH, runs it without a console window and collects its output until it
 * ends. RunProcess resolves the name with LookPath, lets LaunchOf choose between the program and
 * cmd.exe, then prepares a pipe and the list of handles the child may inherit. After the start,
 * our write end is closed first, then the pipe is read to its end, and only then is the exit code
 * fetched. Handles close with their scope, so early returns release them too.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/wide_text_windows.h"
#include "local/process.h"
#include "local/windows_command_line.h"

namespace dz::local {
namespace {

// Closes a handle when the scope ends.
struct Handle {
  HANDLE handle = nullptr;
  ~Handle() { Reset(); }
  // Also called ahead of the destructor to close the pipe's write end; the null it leaves makes a
  // second call harmless.
  void Reset() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = nullptr;
  }
};

Error LastError(const std::string& what) {
  return Error(what + ": " + WindowsErrorText(::GetLastError()));
}

bool IsRegularFile(const std::filesystem::path& path) {
  // With an error code, a missing or unreadable path gives false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The colon counts as well, so a drive-relative name such as "C:adb" is not searched along PATH.
bool HasFolder(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

// The program CreateProcessW starts and its command line. Windows would run a
// batch file through cmd.exe with our command line as it is, where an unquoted
// & or | starts a command; so cmd.exe is started here, from the system folder,
// with a line quoted for its rules.
struct Launch {
  std::wstring application;
  std::wstring command_line;
};

Result<Launch> LaunchOf(const std::string& program, const std::string& executable,
                        const std::vector<std::string>& args) {
  if (!IsBatchFile(executable)) {
    // The command line carries the name as the caller gave it, while the application is the
    // resolved path.
    return Launch{Widen(executable), Widen(WindowsCommandLine(program, args))};
  }
  auto line = BatchCommandLine(executable, args);
  if (!line) return line.error();
  wchar_t system_folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small and holds no path.
  if (length == 0 || length >= MAX_PATH) return LastError("system folder");
  return Launch{std::wstring(system_folder, length) + L"\\cmd.exe", Widen(*line)};
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  const Error not_found = MakeError("exec: %q: executable file not found in %%PATH%%", name);
  if (HasFolder(name)) {
    if (IsRegularFile(std::filesystem::path(Widen(name)))) return name;
    return not_found;
  }
  const wchar_t* path_env = ::_wgetenv(L"PATH");
  const std::wstring_view path = path_env ? path_env : L"";
  std::size_t start = 0;
  // For "C:\a;D:\b", 9 characters long, the entries are 0 to 4 and 5 to 9; start then becomes 10
  // and the loop ends. An empty PATH gives one empty entry, which is skipped below.
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring_view::npos) end = path.size();
    const std::filesystem::path dir(path.substr(start, end - start));
    start = end + 1;
    // A relative entry would search the current folder, where anyone who can
    // write there could plant a program of that name.
    if (!dir.is_absolute()) continue;
    // The name as given comes first, so "adb.exe" matches directly and "adb" still finds adb.exe
    // in the same folder.
    for (const std::wstring& candidate : {Widen(name), Widen(name) + L".exe"}) {
      const std::filesystem::path full = dir / candidate;
      if (IsRegularFile(full)) return Narrow(full.wstring());
    }
  }
  return not_found;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         CaptureOutput capture) {
  auto executable = LookPath(program);
  if (!executable) return {executable.error(), ""};
  auto launch = LaunchOf(program, *executable, args);
  if (!launch) return {launch.error(), ""};

  // Both pipe ends are created inheritable; the read end is taken out again below, as it stays
  // with us.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end, no_input;
  if (!::CreatePipe(&read_end.handle, &write_end.handle, &inheritable, 0)) {
    return {LastError("pipe"), ""};
  }
  ::SetHandleInformation(read_end.handle, HANDLE_FLAG_INHERIT, 0);
  no_input.handle = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr);
  if (no_input.handle == INVALID_HANDLE_VALUE) return {LastError("open NUL"), ""};

  // Only these handles reach the child: the ADB server it may start lives on
  // after us and must not hold anything else of ours open. Uncaptured, its
  // standard error is ours, as on other systems.
  std::vector<HANDLE> inherited = {no_input.handle, write_end.handle};
  HANDLE error_output = write_end.handle;
  if (capture != CaptureOutput::kStdoutAndStderr) {
    error_output = ::GetStdHandle(STD_ERROR_HANDLE);
    // Without a usable standard error, the child is started with none rather than failing the run.
    if (error_output != nullptr && error_output != INVALID_HANDLE_VALUE &&
        ::SetHandleInformation(error_output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      inherited.push_back(error_output);
    } else {
      error_output = nullptr;
    }
  }
  // The first call only reports the size the list needs.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  auto list_memory = std::make_unique<char[]>(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    return {LastError("attributes"), ""};
  }
  // Declared after list_memory, so the list is deleted before its memory is freed.
  const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&::DeleteProcThreadAttributeList)>
      attributes_guard(attributes, &::DeleteProcThreadAttributeList);
  // The list keeps a pointer to the handles, not a copy: `inherited` must neither grow nor go away
  // before the process is created.
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
    return {LastError("attributes"), ""};
  }

  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = no_input.handle;
  startup.StartupInfo.hStdOutput = write_end.handle;
  startup.StartupInfo.hStdError = error_output;

  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance must be
  // TRUE for the handle list to work.
  if (!::CreateProcessW(launch->application.c_str(), launch->command_line.data(), nullptr, nullptr,
                        TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    return {LastError(Sprintf("fork/exec %s", *executable)), ""};
  }
  Handle process{started.hProcess};
  Handle thread{started.hThread};
  // While our own copy of the write end is open, the read loop below would never see the end of
  // the pipe.
  write_end.Reset();

  std::string output;
  char chunk[4096];
  DWORD n = 0;
  // Reading comes before waiting, since a child that fills the pipe blocks until someone drains
  // it. ReadFile fails once the last write end is closed.
  while (::ReadFile(read_end.handle, chunk, sizeof chunk, &n, nullptr) && n > 0) {
    output.append(chunk, n);
  }
  ::WaitForSingleObject(process.handle, INFINITE);
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.handle, &exit_code)) return {LastError("wait"), output};
  // Codes above the int range show as negative: 0xC0000005 becomes -1073741819. The output is
  // returned along with the error.
  if (exit_code != 0) return {MakeError("exit status %d", static_cast<int>(exit_code)), output};
  return {Ok(), output};
}

}  // namespace dz::local
