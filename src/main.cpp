/*
 * Sets up OpenSSL before any command runs, then passes the dispatcher a table of callbacks for
 * bridging and for restoring the device side; the dispatcher's result becomes the exit code.
 */
#include "cli/bridge_command.h"
#include "cli/dispatcher.h"
#include "local/usbmux_paths.h"
#include "transport/openssl_setup.h"

int main(int argc, char** argv) {
  dz::transport::SetUpOpenSsl();
  const dz::cli::Commands commands{
      .bridge = [](const std::vector<std::string>& args,
                   const dz::local::DeviceKind& kind) { return dz::cli::bridge(args, kind); },
      .restore = [] { return dz::local::RestoreUsbmuxdPath(); },
      .restore_after_run = [](const dz::local::DeviceKind& kind) { return kind.Restore(); },
  };
  return dz::cli::Main(argc, argv, commands);
}
