#include "cli/help_texts.h"

#include "base/version.h"

namespace dz::cli {
namespace {

const std::string kVersionLine = std::string("Version: ") + BuildVersion + "\n\n";

// The option table of every kind, in two halves: a kind's own flags go between them.
constexpr const char* kSharedOptions =
    "Options:\n"
    "  --device      <device id>\n"
    "  --devicename  <device name> (can be used instead of device id)\n"
    "  --project     <project id> (optional, for limiting device lookup in specific project)\n"
    "  --user        <corvane username> (optional)\n"
    "  --apikey      <corvane apikey>\n"
    "  --proxy       <proxy url> (e.g. http://user:password@proxy.example.com:3128)\n"
    "  --adbpath\t\t<path> path to your adb installation (needed when used on windows)\n";
constexpr const char* kGeneralOptions =
    "  --help        Displays help text\n"
    "  -v            Enable verbose logging\n"
    "\n";

}  // namespace

const std::string help =
    "Usage: dazezar-uzazudovorod [command] [--help]\n"
    "       corvane-vuvidirovez --version \n"
    "       \n"
    "Commands:\n"
    "  ios           Access corvane iOS devices from Xcode, Safari, etc.\n"
    "  android       Access corvane Android devices from Android Studio, Chrome, ADB, etc.\n"
    "  iosrestore    Try to clean up iOS subsystem on Mac\n"
    "\n"
    "  --version     Displays version information\n"
    "  --help        Displays help text\n"
    "\n" +
    kVersionLine;

const std::string commonHelp = kSharedOptions + std::string(kGeneralOptions) + kVersionLine;

std::string CommandHelp(std::string_view command, std::string_view own_options) {
  return "Usage: dazezar-uzazudovorod " + std::string(command) + " [options]\n\n" + kSharedOptions +
         std::string(own_options) + kGeneralOptions + kVersionLine;
}

std::string CommandHelp(const local::DeviceKind& kind) {
  std::string own;
  for (const local::KindFlag& flag : kind.Flags()) own += flag.help;
  return CommandHelp(kind.Command(), own);
}

const std::string iOSHelp = CommandHelp("ios");

const std::string androidHelp = CommandHelp("android");

}  // namespace dz::cli
