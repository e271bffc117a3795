#include "cli/interrupt_handler.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

#include "base/logger.h"
#include "base/tasks.h"
#include "local/ios_attachment.h"
#include "local/usbmux_run_backup.h"

namespace dz::cli {
namespace {

namespace asio = boost::asio;

// Set by the first shutdown; an interrupt and a supervisor giving up may race.
std::atomic<bool> shutdown_started{false};

// The shutdown: it waits on the network (the DELETE request), so it runs on a
// thread of its own, never on the event loop.
void Shutdown(std::shared_ptr<session::BridgingClient> client, int status) {
  stdlog::Println("Terminating mobile bridge.");
  (void)client->Close();
  if (client->BridgingConfig.WantsIOS) {
    // The usbmux listener removes its socket file when it closes; that must
    // happen before the daemon's socket is moved back into place.
    local::WaitUsbmuxdListenerClosed();
    if (Status restored = local::ProcessUsbmuxdRunBackup().Restore(); !restored) {
      stdlog::Fatal("Unable to restore usbmux socket", restored.error());
    }
  }
  ExitProcess(status);
}

asio::awaitable<void> HandleSignals(std::shared_ptr<asio::signal_set> signals,
                                    std::shared_ptr<session::BridgingClient> client) {
  auto [ec, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  ShutDownRun(client, 0);
  // Keep the subscription so that further signals neither end the process nor
  // start a second shutdown.
  for (;;) {
    auto [again, ignored] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    if (again) co_return;
  }
}

}  // namespace

void ShutDownRun(std::shared_ptr<session::BridgingClient> client, int status) {
  if (shutdown_started.exchange(true)) return;
  SpawnThread([client, status] { Shutdown(client, status); });
}

void SetupSigIntHandler(const asio::any_io_executor& executor,
                        std::shared_ptr<session::BridgingClient> client) {
  // A closed terminal (SIGHUP) and SIGQUIT end the run as orderly as an interrupt.
  auto signals = std::make_shared<asio::signal_set>(executor, SIGINT, SIGTERM, SIGHUP);
  signals->add(SIGQUIT);
  Spawn(executor, HandleSignals(signals, std::move(client)));
}

}  // namespace dz::cli
