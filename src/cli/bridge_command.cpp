#include "cli/bridge_command.h"

#include <cstdio>
#include <iterator>
#include <optional>

#include "base/build_settings.h"
#include "base/logger.h"
#include "base/run_defaults.h"
#include "cli/api_key.h"
#include "cli/argument_memory.h"
#include "cli/flag_set.h"
#include "cli/help_texts.h"
#include "cli/keepalive_env.h"
#include "cli/pid_file.h"
#include "cli/run_bridge.h"
#include "cli/sudo_environment_hint.h"
#include "session/bridging_client.h"

namespace dz::cli {
namespace {

constexpr const char* kSignatureFile = "deviceSignature";
constexpr const char* kDeviceIdFile = "deviceId";

// Ends inside an open parenthesis; the check that uses it supplies the docs address and the
// closing one.
constexpr const char* kNoDevice =
    "You must specifiy a device id with --device or a device name with --devicename (see also ";
constexpr const char* kDocsPath = "/app-testing/debugging-ios-app/";
constexpr const char* kNoAdbPath =
    "You must specifiy an absolut path to your adb executible with --adbpath when using the "
    "vezavevuveri on Windows";
constexpr const char* kNoApiKey =
    "You must specify your corvane API key (can be found or generated on your profile page) "
    "with --apikey";
constexpr const char* kUserRequired =
    "The apikey you are using requires that you provide a corvane-user (email)";
constexpr const char* kNoSignature = "Unable to find device signature at %s";
constexpr const char* kNoDeviceId = "Unable to find device id at %s";

constexpr const char* kApiTokenHeader = "corvane.api-token";
constexpr const char* kUserHeader = "corvane.user";
constexpr const char* kSignatureHeader = "corvane.deviceid-signature";
constexpr const char* kDeviceIdHeader = "corvane.deviceid";

// The whole file, bytes unchanged, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string content;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  // A folder opens but cannot be read.
  const bool failed = std::ferror(file) != 0;
  // The error state is read before this line because the stream may not be touched once it is
  // closed.
  std::fclose(file);
  if (failed) return std::nullopt;
  return content;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Walks the key once with `at` as the cursor, asking for a dash before each group but the first
// and then for that group's digits. A match is 36 bytes long, 32 digits and 4 dashes; an
// upper-case digit or a short key fails at the place where it is met.
bool isOldAPIKey(std::string_view key) {
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t at = 0;
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    if (g > 0) {
      if (at >= key.size() || key[at] != '-') return false;
      ++at;
    }
    for (size_t i = 0; i < kGroups[g]; ++i, ++at) {
      if (at >= key.size() || !IsLowerHex(key[at])) return false;
    }
  }
  // Refuses a key that goes on after the last group.
  return at == key.size();
}

BridgeSettings ParseBridgeSettings(const std::vector<std::string>& args,
                                   const local::DeviceKind& kind, const BridgePlatform& platform) {
  BridgeSettings s;
  s.bridging.Kind = &kind;
  s.keepalive = KeepaliveFromEnvironment(defaults::kKeepaliveInterval);
  const std::string helpText = CommandHelp(kind);

  FlagSet flags;
  session::ClientConfig& c = s.client;
  session::BridgingConfig& b = s.bridging;
  flags.String("server-base", &c.Server, ServiceApiBase());
  flags.Int64("max-retry-count", &c.MaxRetryCount, defaults::kMaxRetryCount);
  flags.Duration("max-retry-interval", &c.MaxRetryInterval, std::chrono::nanoseconds(0));
  flags.String("proxy", &c.Proxy, "");
  flags.String("device", &b.DeviceID, "");
  flags.String("devicename", &b.DeviceName, "");
  flags.String("project", &b.ProjectId, "");
  // Shared by every kind, and so is its Windows rule below.
  std::string adb_path;
  flags.String(local::kAdbPathFlag, &adb_path, "");
  const std::vector<local::KindFlag> own_flags = kind.Flags();
  std::vector<std::string> own_values(own_flags.size());
  for (std::size_t i = 0; i < own_flags.size(); ++i) {
    flags.String(own_flags[i].name, &own_values[i], "");
  }
  flags.Bool("debugdevice", &b.DebugDevice, false);
  flags.String("user", &c.CorvaneUser, "");
  flags.String("apikey", &c.CorvaneApikey, "");
  flags.Bool("pid", &s.writePid, false);
  flags.Bool("v", &s.verbose, false);
  // For scripts and service managers; not in the option table, which is the
  // command's own.
  flags.String("ready-file", &s.readyFile, "");
  flags.Bool("json", &s.json, false);
  flags.Duration("ready-timeout", &s.readyTimeout, std::chrono::nanoseconds(0));

  const auto usage = [&helpText] {
    std::fwrite(helpText.data(), 1, helpText.size(), stdout);
    ExitProcess(1);
  };
  // Arguments after the first non-option are ignored.
  ReportParseFailure(flags.Parse(args), usage);
  b.Options.Set(local::kAdbPathFlag, adb_path);
  for (std::size_t i = 0; i < own_flags.size(); ++i) {
    b.Options.Set(own_flags[i].name, std::move(own_values[i]));
  }
  // Before the key is looked for: under sudo, its absence is what this explains.
  PrintSudoEnvironmentHint();

  if (b.DeviceID.empty() && b.DeviceName.empty()) {
    stdlog::Fatal(kNoDevice, std::string("https://") + ServiceDocsHost() + kDocsPath, ")");
  }
  if (platform.windows && adb_path.empty()) stdlog::Fatal(kNoAdbPath);

  // A key given on the command line shows in the process list: from now on
  // every value given to --apikey shows as x's there.
  HideOptionValues("apikey");

  if (!b.DebugDevice) {
    const Result<std::string> key = ResolveApiKey(c.CorvaneApikey, platform.apiKeyVariable,
                                                  platform.standardInput, platform.keyFileUser);
    if (!key) stdlog::Fatal(key.error().Text());
    c.CorvaneApikey = *key;
    if (c.CorvaneApikey.empty()) stdlog::Fatal(kNoApiKey);
    c.Headers->Set(kApiTokenHeader, c.CorvaneApikey);
    if (isOldAPIKey(c.CorvaneApikey) && c.CorvaneUser.empty()) stdlog::Fatal(kUserRequired);
    if (!c.CorvaneUser.empty()) c.Headers->Set(kUserHeader, c.CorvaneUser);
  } else {
    c.Server = ServiceInternalApiBase();
    const std::string signaturePath = platform.debugDeviceDir + "/" + kSignatureFile;
    const std::optional<std::string> signature = ReadWholeFile(signaturePath);
    if (!signature) stdlog::Fatalf(kNoSignature, signaturePath);
    c.Headers->Set(kSignatureHeader, *signature);
    const std::string deviceIdPath = platform.debugDeviceDir + "/" + kDeviceIdFile;
    const std::optional<std::string> deviceId = ReadWholeFile(deviceIdPath);
    if (!deviceId) stdlog::Fatalf(kNoDeviceId, deviceIdPath);
    c.Headers->Set(kDeviceIdHeader, *deviceId);
  }
  if (Status checked = kind.CheckOptions(b.Options); !checked)
    stdlog::Fatal(checked.error().Text());
  return s;
}

Status bridge(const std::vector<std::string>& args, const local::DeviceKind& kind,
              const BridgePlatform& platform) {
  const BridgeSettings settings = ParseBridgeSettings(args, kind, platform);

  const std::chrono::milliseconds keepalive =
      settings.keepalive ? *settings.keepalive : defaults::kKeepaliveInterval;
  auto client = session::NewBridgingClient(settings.client, settings.bridging, keepalive);
  if (!client) return client.error();
  (*client)->Client->Logger->Debug = settings.verbose;
  (*client)->Client->Logger->Info = true;

  if (settings.writePid) generatePidFile();
  if (!settings.keepalive) stdlog::Fatal(settings.keepalive.error().Text());
  return RunBridge(std::move(*client),
                   ReadinessSettings{settings.readyFile, settings.json, settings.readyTimeout});
}

}  // namespace dz::cli
