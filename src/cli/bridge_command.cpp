#include "cli/bridge_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "base/build_settings.h"
#include "base/logger.h"
#include "cli/flag_set.h"
#include "cli/help_texts.h"
#include "cli/run_bridge.h"
#include "session/bridging_client.h"

namespace dz::cli {
namespace {

constexpr const char* kPidFileName = "dazezar-uzazudovorod.pid";
constexpr mode_t kPidFileMode = 0644;
constexpr const char* kSignatureFile = "deviceSignature";
constexpr const char* kDeviceIdFile = "deviceId";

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// The system's text for `err` in the lower-case form used by error messages.
std::string SystemErrorText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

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
  return at == key.size();
}

BridgeSettings ParseBridgeSettings(const std::vector<std::string>& args,
                                   const local::DeviceKind& kind, const BridgePlatform& platform) {
  BridgeSettings s;
  s.bridging.Kind = &kind;
  const std::string helpText = CommandHelp(kind.Command());

  FlagSet flags;
  session::ClientConfig& c = s.client;
  session::BridgingConfig& b = s.bridging;
  flags.String("server-base", &c.Server, ServiceApiBase());
  flags.Int64("max-retry-count", &c.MaxRetryCount, -1);
  flags.Duration("max-retry-interval", &c.MaxRetryInterval, std::chrono::nanoseconds(0));
  flags.String("proxy", &c.Proxy, "");
  flags.String("device", &b.DeviceID, "");
  flags.String("devicename", &b.DeviceName, "");
  flags.String("project", &b.ProjectId, "");
  flags.String("adbpath", &b.AdbPath, "");
  flags.Bool("debugdevice", &b.DebugDevice, false);
  flags.String("user", &c.CorvaneUser, "");
  flags.String("apikey", &c.CorvaneApikey, "");
  flags.Bool("pid", &s.writePid, false);
  flags.Bool("v", &s.verbose, false);

  const auto usage = [&helpText] {
    std::fwrite(helpText.data(), 1, helpText.size(), stdout);
    ExitProcess(1);
  };
  // Arguments after the first non-option are ignored.
  ReportParseFailure(flags.Parse(args), usage);

  if (b.DeviceID.empty() && b.DeviceName.empty()) {
    stdlog::Fatal(kNoDevice, std::string("https://") + ServiceDocsHost() + kDocsPath, ")");
  }
  if (platform.windows && b.AdbPath.empty()) stdlog::Fatal(kNoAdbPath);

  if (!b.DebugDevice) {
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
  return s;
}

void generatePidFile() {
  const auto fail = [](const char* op, int err) {
    stdlog::Fatal(Sprintf("%s %s: %s", op, kPidFileName, SystemErrorText(err)));
  };
  // Run as root in a folder others may write to, a planted link or special file
  // must not redirect the write: the name must be a regular file of its own.
  // O_NONBLOCK keeps a planted FIFO from holding the open.
  const int fd =
      ::open(kPidFileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPidFileMode);
  if (fd < 0) fail("open", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    stdlog::Fatal(Sprintf("open %s: not a regular file", kPidFileName));
  }
  if (::ftruncate(fd, 0) != 0) {
    const int truncate_errno = errno;
    ::close(fd);
    fail("truncate", truncate_errno);
  }
  const std::string pid = std::to_string(::getpid());
  const ssize_t written = ::write(fd, pid.data(), pid.size());
  // A short write of a few bytes to a regular file means the disk is full.
  const int write_errno = written < 0 ? errno : ENOSPC;
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(pid.size())) fail("write", write_errno);
  if (!closed) fail("close", errno);
}

Status bridge(const std::vector<std::string>& args, const local::DeviceKind& kind,
              const BridgePlatform& platform) {
  BridgeSettings settings = ParseBridgeSettings(args, kind, platform);

  auto client = session::NewBridgingClient(settings.client, settings.bridging);
  if (!client) return client.error();
  (*client)->Client->Logger->Debug = settings.verbose;
  (*client)->Client->Logger->Info = true;

  if (settings.writePid) generatePidFile();
  return RunBridge(std::move(*client));
}

}  // namespace dz::cli
