#include "local/ios_attachment.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/printable_text.h"
#include "base/tasks.h"
#include "local/device_readiness.h"
#include "local/usbmux_device_list.h"
#include "local/usbmux_run_backup.h"
#include "local/usbmuxd_sock_proxy.h"

namespace dz::local {
namespace {

// The started proxy's listener, for the shutdown on the interrupt thread.
std::mutex listener_mutex;
std::optional<std::shared_future<void>> started_listener;

// The usbmux socket stays in place across reconnects: there is nothing to
// announce again once it is served.
class IOSEndpoint : public DeviceEndpoint {
 public:
  explicit IOSEndpoint(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

  asio::awaitable<Status> Attach(std::shared_ptr<RunContext> ctx, GetSSHConn ssh) override {
    if (!attached_) {
      // Named, not a default argument: GCC 12 destroys temporaries of a co_await
      // expression twice.
      std::string path = UsbmuxdPath;
      Status attached = co_await AttachIOS(logger_, ctx, ssh, std::move(path));
      attached_ = attached.ok();
      if (!attached) co_return attached;
    }
    // After every connect: the device is ready once the remote side lists it.
    if (watch_) watch_->Cancel();
    watch_ = RunContext::Create(ctx->Executor());
    Spawn(ctx->Executor(), WaitUntilListed(logger_, std::move(ssh), watch_, UsbmuxdPath));
    co_return Ok();
  }

 private:
  // Asks the remote usbmux side for its devices every kListPause until it
  // lists one, then says so in one line and tells the readiness sink.
  static asio::awaitable<void> WaitUntilListed(std::shared_ptr<Logger> logger, GetSSHConn ssh,
                                               std::shared_ptr<RunContext> watch,
                                               std::string path) {
    asio::steady_timer pause(watch->Executor());
    bool told_not_listed = false;
    while (!watch->Done()) {
      auto listed = co_await ListRemoteUsbmuxDevices(ssh);
      if (listed && !listed->empty()) {
        const std::string udid = PrintableText(listed->front());
        const std::string line = Sprintf("Device ready: %s on %s", udid, path);
        logger->Infof("%s", line);
        ReportDeviceReady(udid, line);
        co_return;
      }
      if (!listed) logger->Debugf("%s", listed.error());
      if (!told_not_listed) ReportDeviceNotReady("not listed");
      told_not_listed = true;
      pause.expires_after(kListPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  static constexpr std::chrono::seconds kListPause{1};

  std::shared_ptr<Logger> logger_;
  bool attached_ = false;
  // Ends the watch of the connection before.
  std::shared_ptr<RunContext> watch_;
};

class IOSKind : public DeviceKind {
 public:
  std::string_view Command() const override { return "ios"; }
  Status Prepare() const override { return ProcessUsbmuxdRunBackup().Backup(); }
  bool ChangesMachine() const override { return true; }
  std::unique_ptr<DeviceEndpoint> NewEndpoint(std::shared_ptr<Logger> logger,
                                              const KindOptions& /*options*/) const override {
    return std::make_unique<IOSEndpoint>(std::move(logger));
  }
  Status Restore() const override {
    // The usbmux listener removes its socket file when it closes; that must
    // happen before the daemon's socket is moved back into place.
    WaitUsbmuxdListenerClosed();
    Status restored = ProcessUsbmuxdRunBackup().Restore();
    if (!restored) {
      return Error("Unable to restore usbmux socket" + restored.error().Text(), restored.error());
    }
    return restored;
  }
};

}  // namespace

const DeviceKind& IOSDeviceKind() {
  // Never destroyed: the shutdown thread may still use it while the process exits.
  static const auto* kind = new IOSKind();
  return *kind;
}

asio::awaitable<Status> AttachIOS(std::shared_ptr<Logger> logger, std::shared_ptr<RunContext> ctx,
                                  GetSSHConn ssh, std::string path) {
  logger->Infof("Starting iOS Tunnel");
  auto proxy = NewUsbmuxdSockProxy(*logger, std::move(ssh), 0, std::move(path));
  Status started = proxy->Start(ctx);
  if (!started) co_return started;
  // A tool's Listen connection, made before the takeover, stays with the
  // system daemon's renamed socket until the tool connects again.
  logger->Infof(
      "Tools already connected to the usbmux socket (Xcode, Finder, Safari) see the remote "
      "device only after a restart, and again after the run ends");
  std::lock_guard lock(listener_mutex);
  started_listener = proxy->ListenerDone();
  co_return Ok();
}

bool WaitUsbmuxdListenerClosed(std::chrono::milliseconds timeout) {
  std::optional<std::shared_future<void>> listener;
  {
    std::lock_guard lock(listener_mutex);
    listener = started_listener;
  }
  return !listener || listener->wait_for(timeout) == std::future_status::ready;
}

}  // namespace dz::local
