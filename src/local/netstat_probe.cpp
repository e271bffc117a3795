#include "local/netstat_probe.h"

#include <cstdio>
#include <string>

#include "base/format.h"
#include "local/process.h"

namespace dz::local {
namespace {

std::function<void(const std::string&)>& NoticeSink() {
  // Never destroyed: a probe off the loop may still run while the process exits.
  static auto* sink = new std::function<void(const std::string&)>();
  return *sink;
}

}  // namespace

void SetNetstatNoticeSink(std::function<void(const std::string& text)> sink) {
  NoticeSink() = std::move(sink);
}

bool NetstatShowsPort(std::string_view netstat_output, int port, NetstatAddressForm form) {
  // The separator and the trailing space delimit the number: port 80 is looked for as ":80 ",
  // which neither ":8080 " nor ":800 " contains.
  const char* pattern = form == NetstatAddressForm::kDotPort ? ".%d " : ":%d ";
  return netstat_output.find(Sprintf(pattern, port)) != std::string_view::npos;
}

PortProbe ProbePort(int port) {
  ProcessResult netstat = RunProcess("netstat", {"-an"}, CaptureOutput::kStdout);
  if (!netstat.status) {
    const std::string text = Sprintf("Error executing netstat command: %s", netstat.status.error());
    if (NoticeSink()) {
      NoticeSink()(text);
    } else {
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
    }
    return PortProbe::kUnknown;
  }
  return NetstatShowsPort(netstat.output, port, NetstatFormHere()) ? PortProbe::kTaken
                                                                   : PortProbe::kFree;
}

}  // namespace dz::local
