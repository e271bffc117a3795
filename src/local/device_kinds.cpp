// The one place that knows every device kind: a new kind is its own file and
// one line here (and its command in cli/help_texts.cpp), and the paths every
// kind's session takes on the service.

#include <vector>

#include "local/android_attachment.h"
#include "local/device_kind.h"
#include "local/ios_attachment.h"

namespace dz::local {
namespace {

// Where the service keeps the bridging sessions, below the API base.
constexpr std::string_view kSessionsPath = "/connect/vezavevuveri/";

std::vector<const DeviceKind*>& Kinds() {
  // Never destroyed: the shutdown thread may still look a kind up while the process exits.
  static auto* kinds = new std::vector<const DeviceKind*>{
      &AndroidDeviceKind(),
      &IOSDeviceKind(),
  };
  return *kinds;
}

}  // namespace

void KindOptions::Set(std::string name, std::string value) {
  values_[std::move(name)] = std::move(value);
}

std::string KindOptions::Value(std::string_view name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

std::string DeviceKind::CreatePath() const {
  return std::string(kSessionsPath) + std::string(Command());
}

std::string DeviceKind::SessionPath(std::string_view session_id) {
  return std::string(kSessionsPath) + std::string(session_id);
}

std::string DeviceKind::TunnelPath(std::string_view session_id) {
  return SessionPath(session_id) + "/tunnel";
}

const DeviceKind* FindDeviceKind(std::string_view command) {
  for (const DeviceKind* kind : Kinds()) {
    if (kind->Command() == command) return kind;
  }
  return nullptr;
}

void RegisterDeviceKind(const DeviceKind& kind) { Kinds().push_back(&kind); }

}  // namespace dz::local
