#include <sys/sysctl.h>

#include <algorithm>
#include <cstring>

#include "process_arguments.h"

namespace dz::test {

// KERN_PROCARGS2 reads the process's own memory: argc, the executable's path,
// NUL padding, then the arguments, each ending in a NUL, then the environment.
std::string ProcessArguments(pid_t pid) {
  int most = 0;
  std::size_t size = sizeof most;
  int argmax_name[] = {CTL_KERN, KERN_ARGMAX};
  if (::sysctl(argmax_name, 2, &most, &size, nullptr, 0) != 0 || most <= 0) return "";
  std::string area(static_cast<std::size_t>(most), '\0');
  size = area.size();
  int args_name[] = {CTL_KERN, KERN_PROCARGS2, pid};
  if (::sysctl(args_name, 3, area.data(), &size, nullptr, 0) != 0) return "";
  area.resize(size);
  int argc = 0;
  if (area.size() < sizeof argc) return "";
  std::memcpy(&argc, area.data(), sizeof argc);
  std::size_t at = area.find('\0', sizeof argc);
  at = area.find_first_not_of('\0', at);
  std::string arguments;
  for (int i = 0; i < argc && at < area.size(); ++i) {
    const std::size_t end = std::min(area.find('\0', at), area.size());
    arguments.append(area, at, end - at);
    arguments.push_back('\0');
    at = end + 1;
  }
  return arguments;
}

}  // namespace dz::test
