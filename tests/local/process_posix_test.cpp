#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "local/process.h"
#include "local/spawn_descriptors_posix.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

// The program ignores SIGPIPE for itself; a child must not inherit that, or
// an ADB server it starts would outlive it with the signal ignored.
TEST(RunProcess, ChildGetsTheDefaultBrokenPipeSignal) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // A shell cannot take back a signal ignored when it started: with the
  // default it dies of its own SIGPIPE, ignored it goes on to the echo.
  ProcessResult result =
      RunProcess("sh", {"-c", "kill -PIPE $$; echo survived"}, CaptureOutput::kStdout);
  std::signal(SIGPIPE, previous);
  EXPECT_FALSE(result.status);
  EXPECT_EQ(result.output, "");
}

TEST(RunProcess, CapturesTheChosenStreamsAndTheExitStatus) {
  const std::vector<std::string> args = {"-c", "echo out; echo err >&2; exit 3"};
  ProcessResult both = RunProcess("sh", args, CaptureOutput::kStdoutAndStderr);
  ASSERT_FALSE(both.status);
  EXPECT_EQ(both.status.error().Text(), "exit status 3");
  EXPECT_EQ(both.output, "out\nerr\n");

  // Standard error not captured is ours, still open in the child.
  ::testing::internal::CaptureStderr();
  ProcessResult out_only = RunProcess("sh", args, CaptureOutput::kStdout);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "err\n");
  EXPECT_EQ(out_only.output, "out\n");

  // Arguments reach the program as they are, without a shell in between.
  ProcessResult echoed = RunProcess("echo", {"a b", "$HOME", ";true"}, CaptureOutput::kStdout);
  EXPECT_TRUE(echoed.status);
  EXPECT_EQ(echoed.output, "a b $HOME ;true\n");
}

// Where the child closes all it is not told to keep (macOS), a standard
// descriptor without a file action of its own must be named, or it is lost.
TEST(RunProcess, StandardErrorIsPassedOnUnlessCaptured) {
  EXPECT_THAT(StandardDescriptorsPassedOn(CaptureOutput::kStdout),
              ::testing::ElementsAre(STDERR_FILENO));
  EXPECT_THAT(StandardDescriptorsPassedOn(CaptureOutput::kStdoutAndStderr), ::testing::IsEmpty());
}

TEST(RunProcess, AMissingProgramIsNamedInTheError) {
  ProcessResult missing = RunProcess("no-such-program-here", {}, CaptureOutput::kStdout);
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().Text(),
            "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_FALSE(LookPath("no-such-program-here"));
}

// Sets PATH and the current folder for one test and puts both back after it.
class PathAndFolder {
 public:
  PathAndFolder(const std::string& path, const std::string& folder)
      : old_folder_(std::filesystem::current_path()) {
    if (const char* old = std::getenv("PATH")) old_path_ = old;
    dz::testing::SetEnv("PATH", path);
    std::filesystem::current_path(folder);
  }
  ~PathAndFolder() {
    std::filesystem::current_path(old_folder_);
    if (old_path_) {
      dz::testing::SetEnv("PATH", *old_path_);
    } else {
      dz::testing::UnsetEnv("PATH");
    }
  }

 private:
  std::filesystem::path old_folder_;
  std::optional<std::string> old_path_;
};

TEST(LookPath, EmptyAndRelativeEntriesNeverSearchTheCurrentFolder) {
  testing::TempDir dir;
  const std::string program = "dz-planted-program";
  std::filesystem::create_directory(dir / "bin");
  for (const std::string& at : {dir / program, dir / ("bin/" + program)}) {
    std::ofstream(at) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
  }
  for (const std::string path : {"", ":", "/nonexistent::", ".", "bin", "./bin:."}) {
    PathAndFolder env(path, dir.path());
    EXPECT_FALSE(LookPath(program)) << "PATH=" << path;
  }
  PathAndFolder env(".:" + (dir / "bin"), dir.path());
  auto found = LookPath(program);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / ("bin/" + program));
}

}  // namespace
}  // namespace dz::local
