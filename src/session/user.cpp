/*
 * A password may itself hold colons: "a:b:c" gives "a" and "b:c".
 */
#include "session/user.h"

namespace dz::session {

std::pair<std::string, std::string> ParseAuth(std::string_view auth) {
  const size_t colon = auth.find(':');
  if (colon == std::string_view::npos) return {};
  return {std::string(auth.substr(0, colon)), std::string(auth.substr(colon + 1))};
}

}  // namespace dz::session
