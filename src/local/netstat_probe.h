#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dz::local {

// What netstat says about a local port.
enum class PortProbe { kFree, kTaken, kUnknown };

// How "netstat -an" writes an address and its port: "127.0.0.1:5037" on Linux
// and Windows, "127.0.0.1.5037" and "*.5037" on macOS.
enum class NetstatAddressForm { kColonPort, kDotPort };

// The form of this platform's netstat (netstat_form_{linux,macos,windows}.cpp).
NetstatAddressForm NetstatFormHere();

// True when netstat output mentions the port followed by a space anywhere
// (any column counts): ":<port> " or ".<port> " as `form` says.
bool NetstatShowsPort(std::string_view netstat_output, int port, NetstatAddressForm form);

// Where the probe's line for standard output goes instead, when set (with
// --json standard output holds events only, so the line becomes one); from
// one thread, before the run starts.
void SetNetstatNoticeSink(std::function<void(const std::string& text)> sink);

// Runs "netstat -an" and looks for the port. When netstat cannot be run or
// fails, prints "Error executing netstat command: <error>" to standard output
// and answers kUnknown. Blocks: call it off the loop thread.
PortProbe ProbePort(int port);

}  // namespace dz::local
