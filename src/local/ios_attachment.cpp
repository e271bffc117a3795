#include "local/ios_attachment.h"

#include <future>
#include <mutex>
#include <optional>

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
    if (attached_) co_return Ok();
    // Named, not a default argument: GCC 12 destroys temporaries of a co_await
    // expression twice.
    std::string path = UsbmuxdPath;
    Status attached = co_await AttachIOS(logger_, std::move(ctx), std::move(ssh), std::move(path));
    attached_ = attached.ok();
    co_return attached;
  }

 private:
  std::shared_ptr<Logger> logger_;
  bool attached_ = false;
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
