#include "local/device_readiness.h"

namespace dz::local {
namespace {

DeviceReadinessSink& Sink() {
  // Never destroyed: the shutdown thread may still report while the process exits.
  static auto* sink = new DeviceReadinessSink();
  return *sink;
}

}  // namespace

void SetDeviceReadinessSink(DeviceReadinessSink sink) { Sink() = std::move(sink); }

void ReportDeviceReady(const std::string& device, const std::string& line) {
  if (Sink().ready) Sink().ready(device, line);
}

void ReportDeviceNotReady(const std::string& state) {
  if (Sink().not_ready) Sink().not_ready(state);
}

}  // namespace dz::local
