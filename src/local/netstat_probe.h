#pragma once

#include <string_view>

namespace dz::local {

// What netstat says about a local port.
enum class PortProbe { kFree, kTaken, kUnknown };

// True when netstat output mentions ":<port> " anywhere (any column counts).
bool NetstatShowsPort(std::string_view netstat_output, int port);

// Runs "netstat -an" and looks for the port. When netstat cannot be run or
// fails, prints "Error executing netstat command: <error>" to standard output
// and answers kUnknown. Blocks: call it off the loop thread.
PortProbe ProbePort(int port);

}  // namespace dz::local
