#pragma once

// Where an endpoint says whether its device is usable now: the run's
// readiness signals (the service manager, the ready file, the JSON events)
// listen here. One sink per process, set before the run starts; with none
// set, nothing is told.

#include <functional>
#include <string>

namespace dz::local {

struct DeviceReadinessSink {
  // `device` is the name tools reach it by (adb's serial, the UDID); `line`
  // the info line that announced it.
  std::function<void(const std::string& device, const std::string& line)> ready;
  // `state` says what holds it up ("offline", "unauthorized", "not listed", ...).
  std::function<void(const std::string& state)> not_ready;
};

// Replaces the sink; from one thread, before the run starts.
void SetDeviceReadinessSink(DeviceReadinessSink sink);

void ReportDeviceReady(const std::string& device, const std::string& line);
void ReportDeviceNotReady(const std::string& state);

}  // namespace dz::local
