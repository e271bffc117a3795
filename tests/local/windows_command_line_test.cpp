#include "local/windows_command_line.h"

#include <gtest/gtest.h>

#include "base/format.h"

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

TEST(WindowsCommandLine, OnlyBatchFilesGoThroughCmd) {
  for (const char* batch :
       {R"(C:\adb\adb.cmd)", "adb.bat", "ADB.CMD", "adb.Bat", "adb.cmd. .", "adb.bat "}) {
    EXPECT_TRUE(IsBatchFile(batch)) << batch;
  }
  for (const char* program : {R"(C:\adb\adb.exe)", "adb", "adb.cmd.exe", "cmd", ".bat\\adb.exe"}) {
    EXPECT_FALSE(IsBatchFile(program)) << program;
  }
}

// cmd.exe would run what follows an unquoted & | < > as commands of its own.
TEST(WindowsCommandLine, ABatchFilesArgumentsStayArguments) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"-L", "tcp:localhost:5037", "start-server"},
       R"(cmd.exe /d /v:off /s /c ""C:\adb\adb.cmd" -L tcp:localhost:5037 start-server")"},
      {{"a&calc", "b|c", "<in", ">out", "x^y", "(z)"},
       R"x(cmd.exe /d /v:off /s /c ""C:\adb\adb.cmd" "a&calc" "b|c" "<in" ">out" "x^y" "(z)"")x"},
      // cmd.exe would split these into several arguments.
      {{"a b", "a,b", "a;b", "a=b", "tab\there", ""},
       "cmd.exe /d /v:off /s /c \"\"C:\\adb\\adb.cmd\" \"a b\" \"a,b\" \"a;b\" \"a=b\" "
       "\"tab\there\" \"\"\""},
      // Passed on with %*, the trailing backslash must not escape the quote.
      {{R"(C:\dir (x86)\)", "!PATH!"},
       R"(cmd.exe /d /v:off /s /c ""C:\adb\adb.cmd" "C:\dir (x86)\\" !PATH!")"},
  };
  for (const auto& c : cases) {
    auto line = BatchCommandLine(R"(C:\adb\adb.cmd)", c.args);
    ASSERT_TRUE(line) << line.error().Text();
    EXPECT_EQ(*line, c.line);
  }
  auto spaced = BatchCommandLine(R"(C:\Program Files (x86)\adb & co\adb.bat)", {});
  ASSERT_TRUE(spaced) << spaced.error().Text();
  EXPECT_EQ(*spaced, R"(cmd.exe /d /v:off /s /c ""C:\Program Files (x86)\adb & co\adb.bat"")");
}

// Quotes do not keep cmd.exe from expanding %NAME%, ending the quoted stretch
// at a quote or the command at a line break.
TEST(WindowsCommandLine, WhatCmdReadsEvenInQuotesIsRefused) {
  for (const char* arg : {"%PATH%", "50%", R"(say "hi")", "a\nb", "a\rb"}) {
    auto line = BatchCommandLine(R"(C:\adb\adb.cmd)", {"start-server", arg});
    ASSERT_FALSE(line) << *line;
    EXPECT_EQ(line.error().Text(), "cannot pass " + Quote(arg) +
                                       R"( to the batch file "C:\\adb\\adb.cmd": cmd.exe would )"
                                       "change an argument holding a quote, a percent sign or a "
                                       "control character");
  }
  auto script = BatchCommandLine(R"(C:\100%\adb.cmd)", {"start-server"});
  ASSERT_FALSE(script) << *script;
  EXPECT_EQ(script.error().Text(),
            R"(cannot run the batch file "C:\\100%\\adb.cmd": cmd.exe would change its path, )"
            "which holds a quote, a percent sign or a control character");
}

}  // namespace
}  // namespace dz::local
