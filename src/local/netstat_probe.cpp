/*
 * Tells whether a port is in use by running netstat and searching its raw text, without parsing
 * columns or states.
 */
#include "local/netstat_probe.h"

#include <cstdio>
#include <string>

#include "base/format.h"
#include "local/process.h"

namespace dz::local {

bool NetstatShowsPort(std::string_view netstat_output, int port, NetstatAddressForm form) {
  // The separator and the trailing space delimit the number: port 80 is looked for as ":80 ",
  // which neither ":8080 " nor ":800 " contains.
  const char* pattern = form == NetstatAddressForm::kDotPort ? ".%d " : ":%d ";
  return netstat_output.find(Sprintf(pattern, port)) != std::string_view::npos;
}

PortProbe ProbePort(int port) {
  ProcessResult netstat = RunProcess("netstat", {"-an"}, CaptureOutput::kStdout);
  if (!netstat.status) {
    std::printf("Error executing netstat command: %s\n", netstat.status.error().Text().c_str());
    std::fflush(stdout);
    return PortProbe::kUnknown;
  }
  return NetstatShowsPort(netstat.output, port, NetstatFormHere()) ? PortProbe::kTaken
                                                                   : PortProbe::kFree;
}

}  // namespace dz::local
