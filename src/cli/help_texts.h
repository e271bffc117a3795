#pragma once

// The fixed help texts; each ends with the version line and an empty line.

#include <string>
#include <string_view>

#include "local/device_kind.h"

namespace dz::cli {

// Main help: the commands and the top-level options.
extern const std::string help;
// The options shared by both bridging sub-commands.
extern const std::string commonHelp;
// Help of the ios sub-command: its usage line, an empty line and commonHelp.
extern const std::string iOSHelp;
// Help of the android sub-command: its usage line, an empty line and commonHelp.
extern const std::string androidHelp;
// Help of the bridging sub-command `command`: its usage line, an empty line and
// commonHelp, with `own_options` (lines of the kind's own flags) before --help.
std::string CommandHelp(std::string_view command, std::string_view own_options = {});
// CommandHelp of a kind's command with its own flags' help.
std::string CommandHelp(const local::DeviceKind& kind);

}  // namespace dz::cli
