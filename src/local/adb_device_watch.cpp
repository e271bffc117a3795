/*
 * Polls the ADB server about one serial until the device is ready or the run ends. Each turn asks
 * once, reports a changed state, logs a hold-up if it is due, and then sleeps. A failed question
 * is only logged at debug level and the polling goes on.
 */
#include "local/adb_device_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/duration_text.h"
#include "base/format.h"

namespace dz::local {

std::string AdbUnauthorizedText(std::string_view serial) {
  return Sprintf(
      "Device %s is unauthorized: it refused this computer's adb key. Accept the debugging "
      "prompt on the device, or give adb the key the device trusts (ADB_VENDOR_KEYS)",
      serial);
}

asio::awaitable<Status> WaitForAdbDevice(AdbClient client, std::string serial,
                                         std::shared_ptr<RunContext> ctx,
                                         std::shared_ptr<Logger> logger,
                                         std::function<void(const AdbDeviceState&)> changed,
                                         std::chrono::milliseconds patience) {
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer tick(ctx->Executor());
  std::optional<AdbDeviceState> last;
  bool told_unauthorized = false;
  bool told_slow = false;
  while (!ctx->Done()) {
    auto asked = co_await client.DeviceState(serial);
    if (!asked) {
      logger->Debugf("Asking adb for the state of %s: %s", serial, asked.error());
    } else {
      if (asked->Ready()) {
        // An empty `last` differs from every state, so a device that is ready at the first answer
        // is still reported.
        if (last != *asked) changed(*asked);
        co_return Ok();
      }
      if (last != *asked) {
        last = *asked;
        changed(*asked);
      }
      if (asked->presence == AdbDeviceState::Presence::kListed && asked->state == "unauthorized" &&
          !told_unauthorized) {
        told_unauthorized = true;
        logger->Infof("%s", AdbUnauthorizedText(serial));
      }
    }
    // This also runs after a failed question, so a server that never answers is reported too.
    // `last` keeps the latest state received, even if later questions failed.
    if (!told_slow && std::chrono::steady_clock::now() - start >= patience) {
      told_slow = true;
      logger->Infof("Device %s not ready after %s: %s; still waiting", serial,
                    FormatDuration(patience),
                    last ? last->Describe() : std::string("adb does not answer"));
    }
    // The pause starts after the answer, so slow answers stretch the interval and questions never
    // overlap.
    tick.expires_after(kAdbStatePollInterval);
    co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return Error("the run ended before the device was ready", ErrorKind::kCancelled);
}

}  // namespace dz::local
