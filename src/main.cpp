#include "cli/bridge_command.h"
#include "cli/dispatcher.h"
#include "local/usbmux_paths.h"
#include "local/usbmux_run_backup.h"

int main(int argc, char** argv) {
  const dz::cli::Commands commands{
      .bridge = [](const std::vector<std::string>& args,
                   bool wantIOS) { return dz::cli::bridge(args, wantIOS); },
      .restore = [] { return dz::local::RestoreUsbmuxdPath(); },
      .restore_after_run = [] { return dz::local::ProcessUsbmuxdRunBackup().Restore(); },
  };
  return dz::cli::Main(argc, argv, commands);
}
