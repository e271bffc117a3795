// The program's output streams and exit statuses, observed from outside.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help_texts.h"
#include "run_program_posix.h"
#include "support/build_paths.h"

namespace dz::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using Args = std::vector<std::string>;

constexpr const char* kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
constexpr const char* kOldKey = "0123abcd-4567-89ab-cdef-0123456789ab";
// Refuses connections at once, so a run that gets as far as the service ends quickly.
constexpr const char* kDeadServer = "http://127.0.0.1:1/api/v1";

// The Windows build under test, when DZ_TEST_WINDOWS_PROGRAM names one.
std::string WindowsProgram() {
  const char* program = std::getenv("DZ_TEST_WINDOWS_PROGRAM");
  return program ? program : "";
}

// Runs the program, or the Windows build's under Wine. That one needs an adb
// path before it looks at anything else; given one, it must answer as here.
testing::ProgramResult Program(Args args, const std::string& cwd = "") {
  const std::string windows = WindowsProgram();
  if (windows.empty()) {
    args.insert(args.begin(), TestProgramPath());
    return testing::RunProgram(args, cwd);
  }
  const auto command = std::find_if(args.begin(), args.end(),
                                    [](const std::string& a) { return a == "android" || a == "ios"; });
  if (command != args.end()) args.insert(command + 1, {"--adbpath", "C:\\adb.exe"});
  args.insert(args.begin(), {TestSourceDir() + "/windows/wine-run.sh", windows});
  return testing::RunProgram(args, cwd);
}

std::string Fatal(const std::string& message) { return std::string(kStamp) + message + "\n"; }

std::string RegexEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(Program, OutputStreamsAndExitStatuses) {
  const std::string no_device = Fatal(
      RegexEscape(
          "You must specifiy a device id with --device or a device name with --devicename (see "
          "also https://") +
      "[^ ]+/app-testing/debugging-ios-app/\\)");
  const std::string no_key = Fatal(RegexEscape(
      "You must specify your corvane API key (can be found or generated on your profile page) "
      "with --apikey"));
  const std::string version = "dazezar-uzazudovorod 1.0.15\n";
  const struct {
    Args args;
    std::string out;
    std::string err_regex;
    int status;
  } cases[] = {
      {{"--version"}, version, "", 0},
      {{"-v", "android", "--device", "x"}, version, "", 0},
      {{}, "", RegexEscape(help), 1},
      {{"IOS"}, "", RegexEscape(help), 1},
      {{"-x"}, "", "flag provided but not defined: -x\n", 2},
      {{"android", "--bogus"}, androidHelp, "flag provided but not defined: -bogus\n", 1},
      {{"ios", "--version"}, iOSHelp, "flag provided but not defined: -version\n", 1},
      {{"android", "--max-retry-interval", "5", "--device", "x"},
       androidHelp,
       RegexEscape("invalid value \"5\" for flag -max-retry-interval: parse error\n"),
       1},
      {{"android", "--device"}, androidHelp, "flag needs an argument: -device\n", 1},
      {{"ios", "-h"}, iOSHelp, "", 1},
      {{"android", "-help"}, androidHelp, "", 1},
      {{"android", "--help", "--device", "x"}, androidHelp, "", 1},
      {{"android"}, "", no_device, 1},
      {{"--version=false", "android"}, "", no_device, 1},
      {{"--", "android"}, "", no_device, 1},
      {{"android", "extra", "--device", "x"}, "", no_device, 1},
      {{"ios", "--device", "x"}, "", no_key, 1},
      {{"android", "--devicename", "n", "--apikey", kOldKey},
       "",
       Fatal(RegexEscape(
           "The apikey you are using requires that you provide a corvane-user (email)")),
       1},
      // Errors of building the client: the text alone, no line end.
      {{"android", "--device", "x", "--apikey", "k", "--proxy", ":x"},
       "",
       RegexEscape("Invalid proxy URL (parse \":x\": missing protocol scheme)"),
       2},
      {{"android", "--device", "x", "--apikey", "k", "--server-base", "http://:foo"},
       "",
       RegexEscape("parse \"http://:foo\": invalid port \":foo\" after host"),
       2},
  };
  for (const auto& c : cases) {
    const testing::ProgramResult r = Program(c.args);
    const std::string name = c.args.empty() ? "(none)" : c.args.front() + " " + c.args.back();
    EXPECT_FALSE(r.timed_out) << name;
    EXPECT_EQ(r.exit_status, c.status) << name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_THAT(r.err, MatchesRegex(c.err_regex)) << name;
  }
}

TEST(Program, WindowsAsksForTheAdbPathFirst) {
  if (WindowsProgram().empty()) GTEST_SKIP() << "only the Windows build asks";
  const std::string m2 = Fatal(
      "You must specifiy an absolut path to your adb executible with --adbpath when using the "
      "vezavevuveri on Windows");
  for (const char* command : {"android", "ios"}) {
    const testing::ProgramResult r = testing::RunProgram(
        {TestSourceDir() + "/windows/wine-run.sh", WindowsProgram(), command, "--device", "x"});
    EXPECT_EQ(r.exit_status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_THAT(r.err, MatchesRegex(m2)) << command;
  }
}

TEST(Program, DebugDeviceWithoutCredentialFiles) {
  if (fs::exists("/opt/lumenhaven/run/ovpn/deviceSignature")) {
    GTEST_SKIP() << "this machine has debug-device credentials";
  }
  const testing::ProgramResult r =
      Program({"android", "--device", "x", "--debugdevice", "--apikey", ""});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              MatchesRegex(Fatal(
                  "Unable to find device signature at /opt/lumenhaven/run/ovpn/deviceSignature")));
}

class PidFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowsProgram().empty()) {
      GTEST_SKIP() << "Windows build: its pid is Wine's, and file modes and links are Linux's";
    }
    std::string pattern = (fs::temp_directory_path() / "pid_test.XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string ReadPidFile() const {
    std::ifstream in(dir_ / "dazezar-uzazudovorod.pid", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  fs::path dir_;
};

TEST_F(PidFile, HoldsTheDecimalPidAndReplacesAnOldFile) {
  std::ofstream(dir_ / "dazezar-uzazudovorod.pid") << "a much longer old content\n";
  const testing::ProgramResult r =
      Program({"android", "--device", "x", "--apikey", "k", "--pid", "--server-base", kDeadServer},
              dir_.string());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 2);  // the run itself cannot start
  EXPECT_EQ(ReadPidFile(), std::to_string(r.pid));
}

TEST_F(PidFile, IsCreatedWithMode0644) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const testing::ProgramResult r =
      Program({"android", "--device", "x", "--apikey", "k", "--pid", "--server-base", kDeadServer},
              dir_.string());
  EXPECT_EQ(r.exit_status, 2);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "dazezar-uzazudovorod.pid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
}

TEST_F(PidFile, UnwritableIsFatalWithTheSystemError) {
  fs::create_directory(dir_ / "dazezar-uzazudovorod.pid");
  const testing::ProgramResult r =
      Program({"android", "--device", "x", "--apikey", "k", "--pid", "--server-base", kDeadServer},
              dir_.string());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, MatchesRegex(Fatal("open dazezar-uzazudovorod.pid: is a directory")));
}

TEST_F(PidFile, WhatIsPlantedAtTheNameIsReplacedNeverWrittenThrough) {
  const fs::path pid_file = dir_ / "dazezar-uzazudovorod.pid";
  const fs::path victim = dir_ / "victim";
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"symbolic link", [&] { fs::create_symlink(victim, pid_file); }},
      {"hard link", [&] { fs::create_hard_link(victim, pid_file); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(pid_file.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    std::ofstream(victim) << "keep me";
    c.plant();
    const testing::ProgramResult r = Program(
        {"android", "--device", "x", "--apikey", "k", "--pid", "--server-base", kDeadServer},
        dir_.string());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 2) << r.err;  // the run itself cannot start
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pid_file)));
    EXPECT_EQ(ReadPidFile(), std::to_string(r.pid));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    // Only the pid file and the victim: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  }
}

}  // namespace
}  // namespace dz::cli
