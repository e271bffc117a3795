#include "cli/dispatcher.h"

#include <chrono>
#include <string_view>

#include "base/format.h"
#include "base/random.h"
#include "base/version.h"
#include "cli/argument_memory.h"
#include "cli/console.h"
#include "cli/flag_set.h"
#include "cli/help_texts.h"

namespace dz::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitHelp = 1;
constexpr int kExitError = 2;

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int Dispatch(const std::vector<std::string>& args, const Commands& commands, std::FILE* out,
             std::FILE* err) {
  FlagSet flags;
  bool version = false;
  bool v = false;
  bool help_flag = false;
  bool h = false;
  flags.Bool("version", &version, false);
  flags.Bool("v", &v, false);
  flags.Bool("help", &help_flag, false);
  flags.Bool("h", &h, false);

  const ParseOutcome parsed = flags.Parse(args);
  if (parsed.kind == ParseOutcome::Kind::kError) {
    Write(err, parsed.message + "\n");
    return kExitError;
  }
  if (version || v) {
    Write(out, Sprintf("dazezar-uzazudovorod %s\n", BuildVersion));
    return kExitOk;
  }

  const std::string command = parsed.rest.empty() ? std::string() : parsed.rest.front();
  const std::vector<std::string> rest =
      parsed.rest.empty() ? std::vector<std::string>()
                          : std::vector<std::string>(parsed.rest.begin() + 1, parsed.rest.end());

  if (const local::DeviceKind* kind = local::FindDeviceKind(command)) {
    const Status status = commands.bridge(rest, *kind);
    if (status) return kExitOk;
    Write(err, status.error().Text());
    // The run may have changed the machine before it failed.
    if (kind->ChangesMachine()) (void)commands.restore_after_run(*kind);
    return kExitError;
  }
  if (command == "iosrestore") {
    (void)commands.restore();
    return kExitOk;
  }
  Write(err, help);
  return kExitHelp;
}

int Main(int argc, char** argv, const Commands& commands) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  SeedRandom(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  RememberArguments(argc, argv);
  return Dispatch(TakeCommandLine(argc, argv), commands);
}

}  // namespace dz::cli
