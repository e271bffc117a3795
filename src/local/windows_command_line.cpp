#include "local/windows_command_line.h"

#include <cstddef>

namespace dz::local {
namespace {

// The runtime's rule: backslashes are literal unless they precede a quote,
// where 2n of them make n and 2n+1 make n and a literal quote.
void AppendQuoted(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so trailing backslashes are doubled.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  AppendQuoted(line, program);
  for (const std::string& arg : args) {
    line += ' ';
    AppendQuoted(line, arg);
  }
  return line;
}

}  // namespace dz::local
