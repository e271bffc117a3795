/*
 * Runs real cmd processes and a batch file through RunProcess and checks the captured output, the
 * exit status and the error texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "local/process.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

TEST(RunProcessWindows, CapturesOutputAndTheExitStatus) {
  ProcessResult echoed =
      RunProcess("cmd", {"/c", "echo out& echo err 1>&2"}, CaptureOutput::kStdoutAndStderr);
  EXPECT_TRUE(echoed.status) << echoed.status.error().Text();
  // Searching for the words leaves line endings, and spaces that echo keeps, out of the
  // comparison.
  EXPECT_NE(echoed.output.find("out"), std::string::npos) << echoed.output;
  EXPECT_NE(echoed.output.find("err"), std::string::npos) << echoed.output;

  ProcessResult failed = RunProcess("cmd", {"/c", "exit 3"}, CaptureOutput::kStdout);
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().Text(), "exit status 3");
}

TEST(RunProcessWindows, AMissingProgramIsNamedInTheError) {
  ProcessResult missing = RunProcess("no-such-program-here", {}, CaptureOutput::kStdout);
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().Text(),
            "exec: \"no-such-program-here\": executable file not found in %PATH%");
}

// Run as Windows would run it, a batch file's & | < > would start commands.
TEST(RunProcessWindows, ABatchFileGetsItsArgumentsWhole) {
  const testing::TempDir dir;
  // The folder name has spaces, parentheses and an ampersand, so the script's own path needs
  // quoting as well as its arguments.
  const std::string folder = dir / "adb (x86) & co";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string script = folder + "/adb.cmd";
  std::ofstream(script) << "@echo [%1] [%2] [%3]\r\n";

  ProcessResult run =
      RunProcess(script, {"start-server", "a&echo,injected", "b|c"}, CaptureOutput::kStdout);
  EXPECT_TRUE(run.status) << run.status.error().Text();
  // %2 and %3 keep the quotes they were passed with, so the quotes show up in the output;
  // start-server has no special characters and arrives bare.
  EXPECT_EQ(run.output, "[start-server] [\"a&echo,injected\"] [\"b|c\"]\r\n");
}

}  // namespace
}  // namespace dz::local
