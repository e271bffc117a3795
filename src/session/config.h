#pragma once

// The configuration records of a bridging run and the request header set that
// every copy of a ClientConfig shares.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local/device_kind.h"

namespace dz::session {

// Puts a header name into canonical form when every byte is a token character:
// upper case at the start and after each '-', lower case elsewhere ('.' is an
// ordinary character). Any other name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Header name -> values, keyed by canonical name. Safe to use from several
// threads: readers get a consistent snapshot.
class HeaderSet {
 public:
  using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;

  // Replaces every value of `name` by `value`.
  void Set(std::string_view name, std::string value);
  // Appends `value` to the values of `name`.
  void Add(std::string_view name, std::string value);
  // The values of `name` (empty when it is absent).
  std::vector<std::string> Values(std::string_view name) const;
  // Every header with its values, ordered by canonical name.
  Entries Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> headers_;
};

// Service endpoint, credentials and connection settings of a run. Copies are
// independent except for Headers, which all copies share.
struct ClientConfig {
  std::string Fingerprint;
  std::string Auth;
  std::string CorvaneUser;
  std::string CorvaneApikey;
  int64_t MaxRetryCount = 0;
  std::chrono::nanoseconds MaxRetryInterval{0};
  std::string Server;
  std::string Proxy;
  std::shared_ptr<HeaderSet> Headers = std::make_shared<HeaderSet>();
};

// Device selection and kind of a run.
struct BridgingConfig {
  std::string DeviceID;
  std::string DeviceName;
  std::string ProjectId;
  bool DebugDevice = false;
  // What differs by the kind of device; set by the command.
  const local::DeviceKind* Kind = nullptr;
  // The values of the kind's flags and of --adbpath, for its endpoint.
  local::KindOptions Options;
};

}  // namespace dz::session
