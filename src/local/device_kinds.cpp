// The one place that knows every device kind: a new kind is its own file and
// one line here (and its help text in cli/help_texts.cpp).

#include "local/android_attachment.h"
#include "local/device_kind.h"
#include "local/ios_attachment.h"

namespace dz::local {

const DeviceKind* FindDeviceKind(std::string_view command) {
  static const DeviceKind* const kKinds[] = {
      &AndroidDeviceKind(),
      &IOSDeviceKind(),
  };
  for (const DeviceKind* kind : kKinds) {
    if (kind->Command() == command) return kind;
  }
  return nullptr;
}

}  // namespace dz::local
