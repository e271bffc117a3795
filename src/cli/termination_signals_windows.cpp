#include <windows.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

#include "base/tasks.h"
#include "cli/termination_signals.h"

// A Windows console program is asked to end through its console control
// handler: Ctrl+C and Ctrl+Break (an interrupt), closing the console window, and
// logging off or shutting down (a termination). Logging off and shutting down
// reach a program that has user32 loaded (OpenSSL and CryptoAPI load it) only as
// window messages, so a hidden window listens for those.

namespace dz::cli {
namespace {

namespace asio = boost::asio;

// After a close, log-off or shut-down request returns, Windows ends the process;
// the handler holds it until our shutdown has deleted the session and exited.
// Windows itself grants about 5 s (closing) to 20 s (shutting down); the DELETE
// is bounded at 10 s.
constexpr auto kHoldForShutdown = std::chrono::seconds(30);

struct Watch {
  asio::any_io_executor executor;
  std::function<void()> first;
  std::function<void()> again;
  std::atomic<bool> asked{false};
};

Watch* watch = nullptr;

void AskToEnd() {
  asio::post(watch->executor, watch->asked.exchange(true) ? watch->again : watch->first);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  AskToEnd();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  std::this_thread::sleep_for(kHoldForShutdown);
  return TRUE;
}

LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        AskToEnd();
        std::this_thread::sleep_for(kHoldForShutdown);
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// Runs the hidden window's message loop for the life of the process.
void ListenForEndOfSession() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = OnWindowMessage;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"dazezar-uzazudovorod-session-end";
  if (::RegisterClassW(&window_class) == 0) return;
  // A top-level window, never shown: message-only windows miss these broadcasts.
  if (::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                        window_class.hInstance, nullptr) == nullptr) {
    return;
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace

void WatchTerminationSignals(const asio::any_io_executor& executor, std::function<void()> first,
                             std::function<void()> again) {
  // Lives as long as the process.
  watch = new Watch{executor, std::move(first), std::move(again)};
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  SpawnThread(ListenForEndOfSession);
}

}  // namespace dz::cli
