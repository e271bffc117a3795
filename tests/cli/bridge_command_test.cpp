#include "cli/bridge_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "cli/argument_memory.h"
#include "support/regex_matchers.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Has the shape isOldAPIKey accepts: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits.
constexpr const char* kOldKey = "0123abcd-4567-89ab-cdef-0123456789ab";
constexpr const char* kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

using dz::testing::ContainsMatch;
using dz::testing::TempDir;

// The rules of every platform but Windows, whatever this test runs on.
BridgePlatform PosixRules() {
  BridgePlatform platform;
  platform.windows = false;
  platform.apiKeyVariable = std::nullopt;
  // Key files are read with the test's own rights, even when it runs under sudo.
  platform.keyFileUser = std::nullopt;
  return platform;
}

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test reads it. Binary mode keeps line ends such as \r\n as they are given.
  std::ofstream(path, std::ios::binary) << content;
}

// --apikey's value that names a file. (Built by appending: GCC 12 warns of
// an overlap that is none in "@" + path.)
std::string FileOption(const std::string& path) {
  std::string option = "@";
  option += path;
  return option;
}

// args holds just what follows the sub-command's name; wantIOS takes the place of that name and
// selects the device kind.
BridgeSettings Parse(const Args& args, bool wantIOS = false,
                     BridgePlatform platform = PosixRules()) {
  return ParseBridgeSettings(args, *local::FindDeviceKind(wantIOS ? "ios" : "android"), platform);
}

// The rejected keys are near misses: upper case, a line end or space at either end, one digit too
// few or too many, a hyphen moved, and a g among the digits. The trailing "\n" matters because
// some regex engines let $ match before it.
TEST(IsOldAPIKey, OnlyLowerCaseHexGroupsOfTheFixedShape) {
  const struct {
    std::string key;
    bool old;
  } cases[] = {
      {kOldKey, true},
      {"01234567-89ab-cdef-0123-456789abcdef", true},
      {"0123ABCD-4567-89ab-cdef-0123456789ab", false},
      {std::string(kOldKey) + "\n", false},
      {std::string(kOldKey) + " ", false},
      {std::string(" ") + kOldKey, false},
      {"0123abcd-4567-89ab-cdef-0123456789a", false},
      {"0123abcd-4567-89ab-cdef-0123456789abc", false},
      {"0123abcd4567-89ab-cdef-0123456789ab-", false},
      {"0123abcg-4567-89ab-cdef-0123456789ab", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOldAPIKey(c.key), c.old) << c.key;
}

TEST(ParseBridgeSettings, DefaultsAndOptionValues) {
  BridgeSettings s = Parse({"--device", "d", "--apikey", "k"}, true);
  EXPECT_EQ(s.client.Server, ServiceApiBase());
  EXPECT_EQ(s.client.MaxRetryCount, -1);
  EXPECT_EQ(s.client.MaxRetryInterval.count(), 0);
  EXPECT_EQ(s.bridging.Kind, local::FindDeviceKind("ios"));
  EXPECT_FALSE(s.verbose);
  EXPECT_FALSE(s.writePid);

  s = Parse({"-devicename=n", "-project",          "p",          "--adbpath",
             "rel/adb",       "-apikey",           "k",          "-v",
             "--pid",         "--proxy",           "http://p:1", "--server-base",
             "h/api",         "--max-retry-count", "0x10",       "--max-retry-interval",
             "1m30s",         "ignored-from-here", "--device",   "x"});
  EXPECT_EQ(s.bridging.DeviceID, "");
  EXPECT_EQ(s.bridging.DeviceName, "n");
  EXPECT_EQ(s.bridging.ProjectId, "p");
  EXPECT_EQ(s.bridging.Options.Value("adbpath"), "rel/adb");
  EXPECT_EQ(s.bridging.Kind, local::FindDeviceKind("android"));
  EXPECT_EQ(s.client.Proxy, "http://p:1");
  EXPECT_EQ(s.client.Server, "h/api");
  EXPECT_EQ(s.client.MaxRetryCount, 16);
  EXPECT_EQ(s.client.MaxRetryInterval, std::chrono::seconds(90));
  EXPECT_TRUE(s.verbose);
  EXPECT_TRUE(s.writePid);
}

TEST(ParseBridgeSettings, CredentialHeaders) {
  using Entries = session::HeaderSet::Entries;
  // Each row lists the complete header set, so an extra header fails the test as well. A user that
  // is given is sent with either form of key.
  const struct {
    Args args;
    Entries headers;
  } cases[] = {
      {{"--device", "d", "--apikey", "new-key"}, {{"Corvane.api-Token", {"new-key"}}}},
      {{"--device", "d", "--apikey", kOldKey, "--user", "me@example.com"},
       {{"Corvane.api-Token", {kOldKey}}, {"Corvane.user", {"me@example.com"}}}},
      {{"--device", "d", "--apikey", "new-key", "--user", "me"},
       {{"Corvane.api-Token", {"new-key"}}, {"Corvane.user", {"me"}}}},
      // Upper-case hexadecimal is the new form: no user needed.
      {{"--device", "d", "--apikey", "0123ABCD-4567-89AB-CDEF-0123456789AB"},
       {{"Corvane.api-Token", {"0123ABCD-4567-89AB-CDEF-0123456789AB"}}}},
  };
  for (const auto& c : cases) {
    // args[3] is the key, since each row starts with --device, its value and --apikey.
    EXPECT_EQ(Parse(c.args).client.Headers->Snapshot(), c.headers) << c.args[3];
  }
}

// The key on the command line, from a file or standard input, or from the
// environment when the option is absent.
TEST(ParseBridgeSettings, ApiKeySourcesAndTheirPrecedence) {
  TempDir dir;
  WriteFile(dir / "key", "k-file\n");
  // Two line ends in a row: the expected key shows that the whole run is dropped, not just the
  // last one.
  WriteFile(dir / "key-crlf", "k-crlf\r\n\r\n");
  const struct {
    const char* name;
    // An empty option means that --apikey is left out of the arguments, not that it is passed with
    // an empty value.
    std::string option;
    // In the rows "file over variable" and "standard input" the variable is set too, so they also
    // prove that the option wins.
    std::optional<std::string> variable;
    std::string input;
    std::string key;
  } cases[] = {
      {"option over variable", "k-arg", "k-env", "", "k-arg"},
      {"variable without option", "", "k-env", "", "k-env"},
      {"file over variable", FileOption(dir / "key"), "k-env", "", "k-file"},
      {"file's line ends dropped", FileOption(dir / "key-crlf"), std::nullopt, "", "k-crlf"},
      {"standard input", "-", "k-env", "k-in\n", "k-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgePlatform platform = PosixRules();
    platform.apiKeyVariable = c.variable;
    // Rewritten for each row, even with nothing, so no input is left over from the row before.
    WriteFile(dir / "input", c.input);
    platform.standardInput = std::fopen((dir / "input").c_str(), "rb");
    ASSERT_NE(platform.standardInput, nullptr);
    Args args = {"--device", "d"};
    if (!c.option.empty()) args.insert(args.end(), {"--apikey", c.option});
    const session::HeaderSet::Entries expected = {{"Corvane.api-Token", {c.key}}};
    EXPECT_EQ(Parse(args, false, platform).client.Headers->Snapshot(), expected);
    // The stream belongs to the test: parsing reads from it and must leave it open, or this would
    // close it twice.
    std::fclose(platform.standardInput);
  }
}

TEST(ParseBridgeSettingsDeathTest, ApiKeyMissingOrUnreadable) {
  TempDir dir;
  // Neither the option nor the variable is present, as PosixRules leaves the variable unset.
  EXPECT_EXIT(Parse({"--device", "d"}), ::testing::ExitedWithCode(1),
              ContainsMatch(std::string("^") + kStamp +
                            "You must specify your corvane API key \\(can be found or generated "
                            "on your profile page\\) with --apikey\n$"));
  // A file that can't be opened is fatal too, and the message carries both its path and the
  // system's reason.
  EXPECT_EXIT(Parse({"--device", "d", "--apikey", FileOption(dir / "none")}),
              ::testing::ExitedWithCode(1),
              ContainsMatch("Unable to read the API key from [^\n]+none: No such file or "
                            "directory\n$"));
}

// What ps shows after the parse: every value given to the option overwritten,
// wherever the option syntax put it (a repeated option's earlier keys too),
// and nothing else.
TEST(OptionValuesToHide, EveryValueOfTheOptionBeforeTheEndOfOptions) {
  const struct {
    Args args;
    std::vector<HiddenValue> hidden;
  } cases[] = {
      {{"android", "--apikey", "K"}, {{2, 0}}},
      {{"android", "-apikey", "K"}, {{2, 0}}},
      {{"android", "--apikey=K"}, {{1, 9}}},
      {{"android", "-apikey=K"}, {{1, 8}}},
      {{"android", "--apikey", "A", "--apikey=B"}, {{2, 0}, {3, 9}}},
      {{"android", "--apikey", "A", "--device", "d", "-apikey", "@key"}, {{2, 0}, {6, 0}}},
      // A value that looks like the option is still a value.
      {{"android", "--apikey", "--apikey", "d"}, {{2, 0}}},
      // Another option's value, and anything after "--".
      {{"android", "--device", "K", "--", "--apikey", "K"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OptionValuesToHide(c.args, "apikey"), c.hidden) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseBridgeSettings, DebugDeviceModeReadsTheCredentialFilesUnchanged) {
  TempDir dir;
  // The control byte and the line end must both reach the header, unlike the line ends of a key
  // file, which are dropped.
  WriteFile(dir / "deviceSignature", "sig\x01 value\n");
  WriteFile(dir / "deviceId", "id-1\n");
  BridgePlatform platform = PosixRules();
  platform.debugDeviceDir = dir.path();
  // The key, user and server options are given to show that this mode overrides them: none of
  // their values appears in the results below.
  const BridgeSettings s = Parse({"--device", "d", "--debugdevice", "--apikey", "k", "--user", "u",
                                  "--server-base", "https://ignored/api/v1"},
                                 false, platform);
  EXPECT_EQ(s.client.Server, ServiceInternalApiBase());
  const session::HeaderSet::Entries expected = {
      {"Corvane.deviceid", {"id-1\n"}}, {"Corvane.deviceid-Signature", {"sig\x01 value\n"}}};
  EXPECT_EQ(s.client.Headers->Snapshot(), expected);
}

TEST(ParseBridgeSettingsDeathTest, FatalChecks) {
  // Starts without files and is filled step by step below, so that each check gets past the one
  // before: first no signature, then a signature but no id, then an id that is a directory. The
  // order of these blocks matters.
  TempDir empty;
  BridgePlatform windows;
  windows.windows = true;
  windows.apiKeyVariable = std::nullopt;
  BridgePlatform no_files = PosixRules();
  no_files.debugDeviceDir = empty.path();
  // Where death tests run the test again in a new process (Windows), that
  // process makes a folder of its own.
  const std::string any_folder = "[^\n]+";

  // The adb path rule comes before the API key, for both sub-commands.
  for (const bool ios : {false, true}) {
    EXPECT_EXIT(Parse({"--device", "d"}, ios, windows), ::testing::ExitedWithCode(1),
                ContainsMatch(std::string("^") + kStamp +
                              "You must specifiy an absolut path to your adb executible with "
                              "--adbpath when using the vezavevuveri on Windows\n$"));
  }
  // With an adb path the first check passes and the missing key is what stops the parse, which
  // proves the order of the two.
  EXPECT_EXIT(Parse({"--device", "d", "--adbpath", "C:\\adb.exe"}, false, windows),
              ::testing::ExitedWithCode(1), ContainsMatch("You must specify your corvane API key"));
  // No key is given either, yet the missing signature is what gets reported.
  EXPECT_EXIT(Parse({"--device", "d", "--debugdevice"}, false, no_files),
              ::testing::ExitedWithCode(1),
              ContainsMatch(std::string("^") + kStamp + "Unable to find device signature at " +
                            any_folder + "/deviceSignature\n$"));
  WriteFile(empty / "deviceSignature", "s");
  EXPECT_EXIT(Parse({"--device", "d", "--debugdevice"}, false, no_files),
              ::testing::ExitedWithCode(1),
              ContainsMatch(std::string("^") + kStamp + "Unable to find device id at " +
                            any_folder + "/deviceId\n$"));
  // A directory is no readable file.
  fs::create_directory(empty / "deviceId");
  EXPECT_EXIT(Parse({"--device", "d", "--debugdevice"}, false, no_files),
              ::testing::ExitedWithCode(1), ContainsMatch("Unable to find device id at "));
}

}  // namespace
}  // namespace dz::cli
