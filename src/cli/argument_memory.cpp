/*
 * Finds where a secret option value stands in the arguments by matching both the option's name and
 * its value, and returns positions for the caller to overwrite.
 */
#include "cli/argument_memory.h"

namespace dz::cli {

std::vector<HiddenValue> OptionValuesToHide(const std::vector<std::string>& args,
                                            const std::string& name, const std::string& value) {
  std::vector<HiddenValue> hidden;
  if (value.empty()) return hidden;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    for (const std::string& flag : {"-" + name, "--" + name}) {
      if (arg == flag && i + 1 < args.size() && args[i + 1] == value) {
        // For {"--apikey", "K"} this gives {1, 0}.
        hidden.push_back({i + 1, 0});
      } else if (arg == flag + "=" + value) {
        // For "--apikey=K" at index 0 this gives {0, 9}: eight bytes of flag and the equals sign
        // are kept.
        hidden.push_back({i, flag.size() + 1});
      }
    }
  }
  return hidden;
}

}  // namespace dz::cli
