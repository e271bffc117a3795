#pragma once

// The android and ios sub-commands: options, checks, credential headers, the
// bridging client and the pid file, then the run.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/run_defaults.h"
#include "cli/api_key.h"
#include "local/device_kind.h"
#include "local/platform.h"
#include "session/config.h"

namespace dz::cli {

// Where the platform-dependent rules of the command come from; tests override them.
struct BridgePlatform {
  bool windows = local::HostPlatform() == local::Platform::kWindows;
  // Holds deviceSignature and deviceId for debug-device mode.
  std::string debugDeviceDir = "/opt/lumenhaven/run/ovpn";
  // The API key's sources besides --apikey (api_key.h).
  std::optional<std::string> apiKeyVariable = EnvironmentValue(kApiKeyVariable);
  std::FILE* standardInput = stdin;
  // Whose rights an --apikey @FILE is opened with, when root runs for another.
  std::optional<KeyFileUser> keyFileUser = ProcessKeyFileUser();
};

// The checked settings of a run, from the command line and the environment.
struct BridgeSettings {
  session::ClientConfig client;
  session::BridgingConfig bridging;
  // DAZEZAR_KEEPALIVE, or the default; an unusable value ends the run once the
  // pid file is written.
  Result<std::chrono::milliseconds> keepalive = defaults::kKeepaliveInterval;
  bool verbose = false;
  bool writePid = false;
  // --ready-file: kept while the device is usable; empty for none.
  std::string readyFile;
  // --json: events on standard output, one JSON object per line.
  bool json = false;
  // --ready-timeout: the run gives up when the device is not ready this long
  // after the start; 0 for no limit.
  std::chrono::nanoseconds readyTimeout{0};
};

// Parses and checks the sub-command's arguments and fills the credential
// headers. Help requests, option errors and failed checks end the process
// with status 1 (help on standard output, messages on standard error).
BridgeSettings ParseBridgeSettings(const std::vector<std::string>& args,
                                   const local::DeviceKind& kind, const BridgePlatform& platform);

// True for keys of the old form: lower-case hexadecimal groups of 8-4-4-4-12.
bool isOldAPIKey(std::string_view key);

// Runs the sub-command. Returns an error only when the bridging client cannot
// be built or started; every other problem ends the process.
Status bridge(const std::vector<std::string>& args, const local::DeviceKind& kind,
              const BridgePlatform& platform = BridgePlatform());

}  // namespace dz::cli
