#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace dz::session {

// Splits "user:password" at the first colon; without a colon both are empty.
std::pair<std::string, std::string> ParseAuth(std::string_view auth);

}  // namespace dz::session
