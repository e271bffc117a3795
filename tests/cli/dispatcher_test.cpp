#include "cli/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/help_texts.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

// Runs Dispatch with recording fakes and captured output.
struct Dispatched {
  // Not a status the tests expect, so a result that was never stored stands out.
  int status = -1;
  std::string out;
  std::string err;
  // Empty when the bridge was not called, which differs from a call with no arguments.
  std::optional<std::vector<std::string>> bridge_args;
  bool bridge_ios = false;
  int restores = 0;
  int restores_after_run = 0;
};

// Closes the stream after reading, so it can be used once per file.
std::string ReadAll(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

Dispatched RunDispatch(const std::vector<std::string>& args, Status bridge_result = Ok(),
                       Status restore_result = Ok()) {
  Dispatched run;
  Commands commands;
  commands.bridge = [&](const std::vector<std::string>& a, const local::DeviceKind& kind) {
    run.bridge_args = a;
    run.bridge_ios = &kind == local::FindDeviceKind("ios");
    return bridge_result;
  };
  commands.restore = [&] {
    ++run.restores;
    return restore_result;
  };
  commands.restore_after_run = [&](const local::DeviceKind&) {
    ++run.restores_after_run;
    return restore_result;
  };
  // Files of the test's own: tmpfile() puts them in the drive's root folder on
  // Windows, where tests running at once may fail to get one.
  const dz::testing::TempDir dir;
  std::FILE* out = std::fopen((dir / "out").c_str(), "w+b");
  std::FILE* err = std::fopen((dir / "err").c_str(), "w+b");
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "no files to capture the output in";
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return run;
  }
  run.status = Dispatch(args, commands, out, err);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

using Args = std::vector<std::string>;

TEST(Dispatch, RoutesSubCommandsWithTheirArguments) {
  // rest is what the bridge should receive: the arguments after the sub-command's name, unparsed.
  // That is why -v reaches it in the third row instead of printing the version.
  const struct {
    Args args;
    bool ios;
    Args rest;
  } cases[] = {
      {{"android", "--device", "x"}, false, {"--device", "x"}},
      {{"ios"}, true, {}},
      {{"--", "ios", "-v"}, true, {"-v"}},
      // --help at top level is accepted and ignored.
      {{"--help", "android", "-h"}, false, {"-h"}},
      {{"--version=false", "android"}, false, {}},
  };
  for (const auto& c : cases) {
    const Dispatched run = RunDispatch(c.args);
    EXPECT_EQ(run.status, 0);
    // Stops the test here if the bridge was not called, since the next line reads the optional.
    ASSERT_TRUE(run.bridge_args) << c.args.front();
    EXPECT_EQ(*run.bridge_args, c.rest);
    EXPECT_EQ(run.bridge_ios, c.ios);
    EXPECT_EQ(run.restores, 0);
    EXPECT_EQ(run.out + run.err, "");
  }
}

TEST(Dispatch, VersionComesFirst) {
  // The version option wins even when a valid or an unknown command follows it.
  for (const Args& args : {Args{"--version"}, Args{"-v", "android", "--device", "x"},
                           Args{"-version=true", "nonsense"}}) {
    const Dispatched run = RunDispatch(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "dazezar-uzazudovorod 1.0.15\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.bridge_args);
  }
}

TEST(Dispatch, UnknownOrMissingCommandGetsTheMainHelpOnStderr) {
  // Command names are case-sensitive, so IOS and Android are unknown. A lone "-" is no option and
  // is itself taken as the command, which hides the ios after it.
  for (const Args& args : {Args{}, Args{"-h"}, Args{"--help"}, Args{"IOS"}, Args{"Android"},
                           Args{"-", "ios"}, Args{"restore"}}) {
    const Dispatched run = RunDispatch(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, help);
    EXPECT_FALSE(run.bridge_args);
  }
}

TEST(Dispatch, TopLevelOptionErrorsExitTwoWithoutHelp) {
  const struct {
    Args args;
    const char* err;
  } cases[] = {
      {{"--device", "x"}, "flag provided but not defined: -device\n"},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error\n"},
      {{"---v"}, "bad flag syntax: ---v\n"},
  };
  for (const auto& c : cases) {
    const Dispatched run = RunDispatch(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Dispatch, BridgeErrorsAreWrittenWithoutLineEnd) {
  Dispatched run = RunDispatch({"android"}, Error("boom"));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "boom");
  // A failed android run triggers neither kind of restore.
  EXPECT_EQ(run.restores + run.restores_after_run, 0);

  // For ios the run's own backup is put back afterwards; its failure changes nothing.
  run = RunDispatch({"ios"}, Error("boom"), Error("restore failed"));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "boom");
  EXPECT_EQ(run.restores, 0);
  EXPECT_EQ(run.restores_after_run, 1);
}

TEST(Dispatch, IosRestoreIgnoresArgumentsAndItsResult) {
  // "--bogus" would be an error if these arguments were parsed, and the failed restore still
  // leaves the status at 0.
  const Dispatched run = RunDispatch({"iosrestore", "--bogus", "x"}, Ok(), Error("restore failed"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.restores, 1);
  EXPECT_EQ(run.restores_after_run, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_FALSE(run.bridge_args);
}

}  // namespace
}  // namespace dz::cli
