/*
 * Turns each step of a run into its outward signals: a status for the service manager, the ready
 * file's presence and a JSON event. Each reporting method holds mutex_ for its whole body, so the
 * outputs of two threads do not interleave and the flags stay consistent. The private helpers take
 * no lock and rely on the caller's; since std::mutex is not recursive, one reporting method must
 * not call another.
 */
#include "cli/readiness_signals.h"

#include "base/duration_text.h"
#include "base/format.h"

namespace dz::cli {
namespace {

// The cause of an event, when one is known.
std::vector<JsonField> CauseField(std::string_view cause) {
  if (cause.empty()) return {};
  return {{"cause", std::string(cause)}};
}

}  // namespace

std::string NotReadyStatus(std::string_view state) {
  if (state == "no adb server") return "Waiting for the ADB server";
  if (state == "unauthorized") return "Device unauthorized: it refused this computer's adb key";
  return Sprintf("Waiting for the device: %s", state);
}

// The flag silences only the log: later statuses are still sent after a failure.
void ReadinessSignals::Notify(const Status& sent) {
  if (sent || notify_failed_) return;
  notify_failed_ = true;
  logger_->Infof("Could not notify the service manager: %s", sent.error());
}

void ReadinessSignals::WriteReadyFile(std::string_view device) {
  if (!outputs_.ready_file) return;
  Status written = outputs_.ready_file->Write(device);
  // ready_file_failed_ is shared with RemoveReadyFile, so whichever of the two fails first is the
  // one logged; the write itself is tried every time.
  if (written || ready_file_failed_) return;
  ready_file_failed_ = true;
  logger_->Infof("Could not write the ready file: %s", written.error());
}

void ReadinessSignals::RemoveReadyFile() {
  if (!outputs_.ready_file) return;
  Status removed = outputs_.ready_file->Remove();
  if (removed || ready_file_failed_) return;
  ready_file_failed_ = true;
  logger_->Infof("Could not remove the ready file: %s", removed.error());
}

void ReadinessSignals::Event(std::string_view name, const std::vector<JsonField>& fields) {
  if (outputs_.json) outputs_.json->Write(name, fields);
}

void ReadinessSignals::SessionCreated() {
  std::lock_guard<std::mutex> lock(mutex_);
  Event("session_created");
}

void ReadinessSignals::TunnelUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  Notify(outputs_.notifier.SetStatus("Tunnel up, waiting for the device"));
  Event("tunnel_up");
}

void ReadinessSignals::DeviceReady(std::string_view device, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The file comes before the notification, so that what the manager starts on READY=1 finds it
  // already in place if the write succeeded.
  WriteReadyFile(device);
  // READY=1 once: the manager starts what waits on us at the first, and
  // a device back after a reconnect is news for the status line only.
  Notify(told_ready_ ? outputs_.notifier.SetStatus(line) : outputs_.notifier.Ready(line));
  told_ready_ = true;
  Event("device_ready", {{"device", std::string(device)}});
}

void ReadinessSignals::DeviceNotReady(std::string_view state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removed before the slower news goes out, so scripts stop seeing a usable device first.
  RemoveReadyFile();
  Notify(outputs_.notifier.SetStatus(NotReadyStatus(state)));
  Event("device_not_ready", {{"state", std::string(state)}});
}

void ReadinessSignals::TunnelDown(std::string_view cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoveReadyFile();
  Notify(outputs_.notifier.SetStatus(cause.empty() ? std::string("Tunnel down")
                                                   : Sprintf("Tunnel down: %s", cause)));
  Event("tunnel_down", CauseField(cause));
}

void ReadinessSignals::Reconnecting(std::chrono::milliseconds wait, std::int64_t attempt) {
  std::lock_guard<std::mutex> lock(mutex_);
  Notify(outputs_.notifier.SetStatus(
      Sprintf("Reconnecting in %s (attempt %d)", FormatDuration(wait), attempt)));
  // The event carries the raw count, the status line the formatted text: a wait of 1500 ms gives
  // wait_ms 1500.
  Event("reconnecting",
        {{"wait_ms", static_cast<std::int64_t>(wait.count())}, {"attempt", attempt}});
}

void ReadinessSignals::GivingUp(std::string_view cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoveReadyFile();
  Notify(outputs_.notifier.SetStatus(cause.empty() ? std::string("Giving up")
                                                   : Sprintf("Giving up: %s", cause)));
  Event("giving_up", CauseField(cause));
}

void ReadinessSignals::Ending() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Often already gone after TunnelDown or GivingUp; removing an absent file is no error, so
  // repeating it is harmless.
  RemoveReadyFile();
  Notify(outputs_.notifier.Stopping("Ending"));
  Event("ending");
}

// Sends the event alone: RunBridge's subscriber reports Ending first, which has dealt with the
// file and the manager.
void ReadinessSignals::Exited(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  Event("exited", {{"status", static_cast<std::int64_t>(status)}});
}

void ReadinessSignals::Output(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Event("output", {{"text", std::string(text)}});
}

}  // namespace dz::cli
