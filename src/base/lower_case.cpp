/*
 * Lowers letters by an ASCII range test, independent of the locale.
 */
#include "base/lower_case.h"

namespace dz {

std::string ToLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace dz
