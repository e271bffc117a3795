#include "cli/argument_memory.h"

namespace dz::cli {

std::vector<HiddenValue> OptionValuesToHide(const std::vector<std::string>& args,
                                            const std::string& name) {
  std::vector<HiddenValue> hidden;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    for (const std::string& flag : {"-" + name, "--" + name}) {
      if (arg == flag && i + 1 < args.size()) {
        // The next argument is the value, whatever it looks like.
        hidden.push_back({++i, 0});
        break;
      }
      if (arg.starts_with(flag + "=")) {
        hidden.push_back({i, flag.size() + 1});
        break;
      }
    }
  }
  return hidden;
}

}  // namespace dz::cli
