// Start, run and close of the bridging client.

#include <chrono>
#include <thread>

#include "session/bridging_client.h"
#include "session/bridging_logic.h"

namespace dz::session {
namespace {

constexpr auto kRunSleepStep = std::chrono::seconds(1);

}  // namespace

Status BridgingClient::Start(const asio::any_io_executor& executor, std::function<void()> give_up) {
  auto ctx = RunContext::Create(executor);
  // Forked now, after the command has set the switches, so the logic inherits them.
  std::shared_ptr<BridgingLogic> logic =
      NewBridgingLogic(Client->Logger->Fork("bridginglogic"), *this);
  // Stored before it starts, so that an interrupt during the creation finds it.
  SetBridgingLogic(logic);
  return logic->Start(ctx, std::move(give_up));
}

Status BridgingClient::Run(const asio::any_io_executor& executor, std::function<void()> give_up) {
  if (Status started = Start(executor, std::move(give_up)); !started) return started;
  for (;;) std::this_thread::sleep_for(kRunSleepStep);
}

Status BridgingClient::Close() {
  if (std::shared_ptr<BridgingLogic> logic = GetBridgingLogic()) (void)logic->Terminate();
  return Ok();
}

bool BridgingClient::LeaveWithoutWaiting() {
  std::shared_ptr<BridgingLogic> logic = GetBridgingLogic();
  return logic && logic->CancelWaitForCreation();
}

}  // namespace dz::session
