// The child-process helper that every end-to-end test relies on: output
// capture, exit status, time limits, and no hang on a grandchild that keeps
// the output pipe open.
#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using dz::test::Capture;
using dz::test::Process;

constexpr auto kTimeout = 5s;  // generous bound for a shell to do its job
constexpr auto kShortWait = 200ms;

TEST(ProcessTest, CapturesOutputAndExitStatus) {
  const auto file = std::filesystem::path(testing::TempDir()) /
                    ("process_test_" + std::to_string(getpid()) + ".err");
  auto started =
      Process::Start({.program = "/bin/sh",
                      .args = {"-c", "echo \"one $DZ_PT\"; echo two; echo bad >&2; exit 3"},
                      .setenv = {{"DZ_PT", "env"}},
                      .err = Capture::kFile,
                      .err_file = file.string()});
  ASSERT_TRUE(started) << started.error().Text();
  auto& p = **started;
  EXPECT_EQ(p.ReadStdoutLine(kTimeout), "one env");
  EXPECT_EQ(p.ReadStdoutLine(kTimeout), "two");
  const auto exit = p.Wait(kTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(3));
  EXPECT_EQ(p.ReadStdoutLine(kShortWait), std::nullopt);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bad\n");
  std::filesystem::remove(file);

  auto missing = Process::Start({.program = "/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("/nonexistent/program"), std::string::npos);
}

TEST(ProcessTest, WaitIsBoundedAndSignalsReachTheChild) {
  auto started = Process::Start({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(started) << started.error().Text();
  auto& p = **started;
  EXPECT_EQ(p.Wait(kShortWait), std::nullopt);
  ASSERT_TRUE(p.Signal(SIGTERM));
  const auto exit = p.Wait(kTimeout);
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->exited);
  EXPECT_EQ(exit->signal, SIGTERM);
  EXPECT_FALSE(p.Signal(SIGTERM));  // reaped: its pid may belong to someone else now
}

// A daemon started by the child inherits its output; the helper must still
// return from Wait and from its destructor.
TEST(ProcessTest, GrandchildHoldingOutputDoesNotBlock) {
  pid_t grandchild = 0;
  {
    auto started = Process::Start({.program = "/bin/sh", .args = {"-c", "sleep 30 & echo $!"}});
    ASSERT_TRUE(started) << started.error().Text();
    auto& p = **started;
    const auto line = p.ReadStdoutLine(kTimeout);
    ASSERT_TRUE(line);
    grandchild = std::stoi(*line);
    const auto exit = p.Wait(kTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(0));
  }
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(kill(grandchild, SIGKILL), 0);
}

}  // namespace
