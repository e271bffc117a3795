#pragma once

// What a run tells the programs that wait on it, at each turn of the run:
// the service manager (READY=1 once the device is first usable, a STATUS line
// at every change, STOPPING=1 when the end begins), the ready file (present
// exactly while the device is usable) and the JSON events. Log lines are not
// its business. Each output is optional; a failed write is said once per
// output in the log and never changes the run. Safe from any thread: the
// loop and the shutdown thread both report.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "cli/json_events.h"
#include "cli/ready_file.h"
#include "cli/service_notify.h"

namespace dz::cli {

class ReadinessSignals {
 public:
  struct Outputs {
    ServiceNotifier notifier;
    std::optional<ReadyFile> ready_file;
    std::shared_ptr<JsonEventWriter> json;
  };

  // `logger` says what could not be written.
  ReadinessSignals(Outputs outputs, std::shared_ptr<Logger> logger)
      : outputs_(std::move(outputs)), logger_(std::move(logger)) {}

  void SessionCreated();
  void TunnelUp();
  // `device` is the name tools reach it by (adb's serial, the UDID); `line`
  // the info line that announced it.
  void DeviceReady(std::string_view device, std::string_view line);
  // `state` as AdbDeviceState::Describe gives it ("unauthorized", "no adb
  // server", "offline", ...).
  void DeviceNotReady(std::string_view state);
  // An empty `cause` is one not known: the event has no cause field.
  void TunnelDown(std::string_view cause);
  void Reconnecting(std::chrono::milliseconds wait, std::int64_t attempt);
  void GivingUp(std::string_view cause);
  void Ending();
  void Exited(int status);
  // A text the program would otherwise write to standard output.
  void Output(std::string_view text);

 private:
  void Notify(const Status& sent);
  void WriteReadyFile(std::string_view device);
  void RemoveReadyFile();
  void Event(std::string_view name, const std::vector<JsonField>& fields = {});

  std::mutex mutex_;
  Outputs outputs_;
  std::shared_ptr<Logger> logger_;
  bool told_ready_ = false;
  bool notify_failed_ = false;
  bool ready_file_failed_ = false;
};

// The STATUS line for a device that is not ready in `state`.
std::string NotReadyStatus(std::string_view state);

}  // namespace dz::cli
