#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "base/wide_text_windows.h"
#include "cli/console.h"

namespace dz::cli {

std::vector<std::string> TakeCommandLine(int argc, char** argv) {
  // Text mode would turn every "\n" into "\r\n" in files and pipes: the output
  // stays byte for byte what it is elsewhere. (Log lines reach a console as
  // wide text: base/standard_error_windows.cpp.)
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);

  // argv holds the arguments in the ANSI code page, where characters outside
  // it are lost; the wide command line has them all.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace dz::cli
