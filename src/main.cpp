#include "cli/bridge_command.h"
#include "cli/dispatcher.h"
#include "local/usbmux_paths.h"

int main(int argc, char** argv) {
  const dz::cli::Commands commands{
      .bridge = [](const std::vector<std::string>& args,
                   bool wantIOS) { return dz::cli::bridge(args, wantIOS); },
      .restore = [] { return dz::local::RestoreUsbmuxdPath(); },
  };
  return dz::cli::Main(argc, argv, commands);
}
