#include "local/windows_command_line.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

#include "base/format.h"

namespace dz::local {
namespace {

// The runtime's rule: backslashes are literal unless they precede a quote,
// where 2n of them make n and 2n+1 make n and a literal quote. An argument
// holding any of `quote_if_holding` is quoted.
void AppendQuoted(std::string& line, const std::string& arg, std::string_view quote_if_holding) {
  if (!arg.empty() && arg.find_first_of(quote_if_holding) == std::string::npos) {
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

constexpr std::string_view kRuntimeSeparators = " \t\n\v\"";
// cmd.exe splits a batch file's arguments at these and acts on the others
// outside quotes.
constexpr std::string_view kBatchQuoted = " \t,;=&|<>^()";

// cmd.exe reads these even between quotes: a quote ends the quoted stretch,
// %NAME% is expanded, and a line break (or another control character but the
// tab) ends the command or is taken for one.
bool CmdReadsInsideQuotes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '%' || (static_cast<unsigned char>(c) < 0x20 && c != '\t');
  });
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char lower, char c) {
                      return std::tolower(static_cast<unsigned char>(c)) == lower;
                    });
}

}  // namespace

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  AppendQuoted(line, program, kRuntimeSeparators);
  for (const std::string& arg : args) {
    line += ' ';
    AppendQuoted(line, arg, kRuntimeSeparators);
  }
  return line;
}

bool IsBatchFile(const std::string& path) {
  std::string_view name = path;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return EndsWithNoCase(name, ".bat") || EndsWithNoCase(name, ".cmd");
}

Result<std::string> BatchCommandLine(const std::string& script,
                                     const std::vector<std::string>& args) {
  if (CmdReadsInsideQuotes(script)) {
    return MakeError(
        "cannot run the batch file %q: cmd.exe would change its path, which holds a "
        "quote, a percent sign or a control character",
        script);
  }
  // /d: no AutoRun commands from the registry; /v:off: "!" is no variable;
  // /s: the outer pair of quotes is dropped, whatever lies between them.
  std::string line = "cmd.exe /d /v:off /s /c \"\"" + script + '"';
  for (const std::string& arg : args) {
    if (CmdReadsInsideQuotes(arg)) {
      return MakeError(
          "cannot pass %q to the batch file %q: cmd.exe would change an argument "
          "holding a quote, a percent sign or a control character",
          arg, script);
    }
    line += ' ';
    AppendQuoted(line, arg, kBatchQuoted);
  }
  line += '"';
  return line;
}

}  // namespace dz::local
