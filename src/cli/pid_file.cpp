/*
 * Makes the system error text that the pid file and ready file writers share.
 */
#include "cli/pid_file.h"

#include <cstring>

namespace dz::cli {

std::string LowerCaseStart(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string SystemErrorText(int err) { return LowerCaseStart(std::strerror(err)); }

}  // namespace dz::cli
