#include "local/ios_attachment.h"

#include <future>
#include <mutex>
#include <optional>

#include "local/usbmuxd_sock_proxy.h"

namespace dz::local {
namespace {

// The started proxy's listener, for the shutdown on the interrupt thread.
std::mutex listener_mutex;
std::optional<std::shared_future<void>> started_listener;

}  // namespace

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
