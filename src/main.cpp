#include "base/result.h"
#include "cli/bridge_command.h"
#include "cli/dispatcher.h"

int main(int argc, char** argv) {
  const dz::cli::Commands commands{
      .bridge = [](const std::vector<std::string>& args,
                   bool wantIOS) { return dz::cli::bridge(args, wantIOS); },
      // The usbmux restore is not part of this build yet: nothing to put back.
      .restore = [] { return dz::Ok(); },
  };
  return dz::cli::Main(argc, argv, commands);
}
