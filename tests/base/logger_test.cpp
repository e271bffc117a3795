#include "base/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/regex_matchers.h"
#include "support/temp_dir.h"

namespace dz {
namespace {

using dz::testing::ContainsMatch;
using dz::testing::MatchesFully;

constexpr const char* kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Everything written to file descriptor 2 while `body` runs. The file is the
// test's own: tmpfile() puts it in the drive's root folder on Windows, where
// tests running at once may fail to get one.
std::string CaptureStderr(const std::function<void()>& body) {
  const dz::testing::TempDir dir;
  std::FILE* sink = std::fopen((dir / "stderr").c_str(), "w+b");
  if (sink == nullptr) return "<no file to capture standard error in>";
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(sink), STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
  std::fclose(sink);
  return text;
}

TEST(WriteLogLine, DateTimeThenMessageThenOneLineEnd) {
  EXPECT_THAT(CaptureStderr([] { WriteLogLine("hello"); }),
              MatchesFully(std::string(kStamp) + "hello\n"));
  EXPECT_THAT(CaptureStderr([] { WriteLogLine("hello\n"); }),
              MatchesFully(std::string(kStamp) + "hello\n"));
  // Only the first physical line carries the stamp.
  EXPECT_THAT(CaptureStderr([] { WriteLogLine("a\nb"); }),
              MatchesFully(std::string(kStamp) + "a\nb\n"));
  // An empty message still produces a line, made of the stamp alone.
  EXPECT_THAT(CaptureStderr([] { WriteLogLine(""); }), MatchesFully(std::string(kStamp) + "\n"));
}

TEST(Logger, SwitchesGateTheirOwnKindOfLine) {
  Logger logger("client");
  // Both switches start off, so neither call writes.
  EXPECT_EQ(CaptureStderr([&] {
              logger.Infof("i");
              logger.Debugf("d");
            }),
            "");
  logger.Debug = true;
  const std::string debug_only = CaptureStderr([&] {
    logger.Infof("i");
    logger.Debugf("d %d", 7);
  });
  EXPECT_THAT(debug_only, MatchesFully(std::string(kStamp) + "client: d 7\n"));
  logger.Debug = false;
  logger.Info = true;
  EXPECT_THAT(CaptureStderr([&] { logger.Infof(""); }),
              MatchesFully(std::string(kStamp) + "client: \n"));
}

TEST(Logger, ForkExtendsThePrefixAndCopiesTheSwitchesOnce) {
  auto root = Logger::NewLogger("client");
  root->Info = true;
  auto logic = root->Fork("bridginglogic");
  auto conn = logic->Fork("conn#%d", 3);
  EXPECT_EQ(conn->Prefix(), "client: bridginglogic: conn#3");
  EXPECT_TRUE(conn->Info);
  EXPECT_FALSE(conn->Debug);

  // Changed after the forks: logic keeps the values it copied when it was made, while late, forked
  // below, copies the new ones.
  root->Info = false;
  root->Debug = true;
  EXPECT_TRUE(logic->Info);
  EXPECT_FALSE(logic->Debug);
  auto late = root->Fork("late");
  EXPECT_FALSE(late->Info);
  EXPECT_TRUE(late->Debug);
}

TEST(Logger, PrefixIsLiteralText) {
  // The prefix ends in a percent sign, which would disturb the output if the prefix were read as
  // part of the format.
  auto logger = Logger::NewLogger("100%")->Fork("x");
  logger->Info = true;
  EXPECT_THAT(CaptureStderr([&] { logger->Infof("%s done", "50%"); }),
              MatchesFully(std::string(kStamp) + "100%: x: 50% done\n"));
}

TEST(Logger, ErrorfCarriesThePrefixAndTheWrappedCauseAndWritesNothing) {
  Logger logger("client");
  // With both switches on, the empty capture shows that Errorf itself does not log.
  logger.Info = logger.Debug = true;
  Error err;
  EXPECT_EQ(CaptureStderr([&] { err = logger.Errorf("dial %q: %w", "h", Error("refused")); }), "");
  EXPECT_EQ(err.Text(), "client: dial \"h\": refused");
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Text(), "refused");
  EXPECT_EQ(logger.Errorf("plain").Cause(), nullptr);
}

TEST(StdLogDeathTest, FatalWritesOneLineAndExitsWithOne) {
  // A text next to any value gets no space; two non-text values get one.
  EXPECT_EXIT(
      stdlog::Fatal("Unable to restore usbmux socket", Error("no such file")),
      ::testing::ExitedWithCode(1),
      ContainsMatch(std::string("^") + kStamp + "Unable to restore usbmux socketno such file\n$"));
  EXPECT_EXIT(stdlog::Fatal(1, 2, "x", 3), ::testing::ExitedWithCode(1),
              ContainsMatch(std::string("^") + kStamp + "1 2x3\n$"));
  EXPECT_EXIT(stdlog::Fatalf("Unable to find device id at %s", "/p"), ::testing::ExitedWithCode(1),
              ContainsMatch(std::string("^") + kStamp + "Unable to find device id at /p\n$"));
}

}  // namespace
}  // namespace dz
