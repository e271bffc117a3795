#include "local/windows_command_line.h"

#include <gtest/gtest.h>

namespace dz::local {
namespace {

TEST(WindowsCommandLine, EachArgumentComesBackWhole) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"start-server"}, R"(C:\adb\adb.exe start-server)"},
      {{"a b", "tab\there"}, R"(C:\adb\adb.exe "a b" "tab	here")"},
      {{""}, R"(C:\adb\adb.exe "")"},
      {{R"(say "hi")"}, R"(C:\adb\adb.exe "say \"hi\"")"},
      // Backslashes double only where a quote follows them.
      {{R"(C:\no\quote)"}, R"(C:\adb\adb.exe C:\no\quote)"},
      {{R"(two\\"quote)"}, R"(C:\adb\adb.exe "two\\\\\"quote")"},
      {{R"(C:\dir with space\)"}, R"(C:\adb\adb.exe "C:\dir with space\\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsCommandLine(R"(C:\adb\adb.exe)", c.args), c.line) << c.line;
  }
  EXPECT_EQ(WindowsCommandLine(R"(C:\Program Files\adb.exe)", {}), R"("C:\Program Files\adb.exe")");
}

}  // namespace
}  // namespace dz::local
