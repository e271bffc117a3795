#include "cli/api_key.h"

namespace dz::cli {

std::optional<KeyFileUser> ProcessKeyFileUser() { return std::nullopt; }

std::FILE* OpenKeyFile(const std::string& path, const std::optional<KeyFileUser>& /*user*/) {
  return std::fopen(path.c_str(), "rb");
}

}  // namespace dz::cli
