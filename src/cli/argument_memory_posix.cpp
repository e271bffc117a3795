#include <cstring>

#include "cli/argument_memory.h"

namespace dz::cli {
namespace {

int remembered_count = 0;
char** remembered = nullptr;

}  // namespace

void RememberArguments(int argc, char** argv) {
  remembered_count = argc;
  remembered = argv;
}

// The system reads the process list from this very memory, so writing over
// it is what changes what `ps` shows.
void HideOptionValues(const std::string& name) {
  if (remembered == nullptr || remembered_count < 1) return;
  const std::vector<std::string> args(remembered + 1, remembered + remembered_count);
  for (const HiddenValue& at : OptionValuesToHide(args, name)) {
    char* arg = remembered[at.argument + 1];
    std::memset(arg + at.first_byte, 'x', std::strlen(arg) - at.first_byte);
  }
}

}  // namespace dz::cli
