#include <gtest/gtest.h>

#include "local/process.h"

namespace dz::local {
namespace {

TEST(RunProcessWindows, CapturesOutputAndTheExitStatus) {
  ProcessResult echoed = RunProcess("cmd", {"/c", "echo out& echo err 1>&2"},
                                    CaptureOutput::kStdoutAndStderr);
  EXPECT_TRUE(echoed.status) << echoed.status.error().Text();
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

}  // namespace
}  // namespace dz::local
