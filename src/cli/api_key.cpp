#include "cli/api_key.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/format.h"

namespace dz::cli {
namespace {

constexpr const char* kFromStandardInput = "-";
constexpr char kFromFile = '@';
// Larger than any key. A longer source (the wrong file, a device that goes
// on) is refused rather than cut: a cut key would still go out as a token.
constexpr std::size_t kMaxKeyBytes = 64 * 1024;
// Line ends after a key of the largest size still count as its end.
constexpr std::size_t kMaxLineEndBytes = 2;

Result<std::string> ReadKey(std::FILE* file, const std::string& name) {
  std::string content;
  char buffer[4096];
  std::size_t n = 0;
  while (content.size() <= kMaxKeyBytes + kMaxLineEndBytes &&
         (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, n);
  }
  if (std::ferror(file) != 0) {
    return MakeError("Unable to read the API key from %s: %s", name, std::strerror(errno));
  }
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
    content.pop_back();
  }
  if (content.size() > kMaxKeyBytes) {
    return MakeError("Unable to read the API key from %s: longer than %d bytes", name,
                     kMaxKeyBytes);
  }
  return content;
}

// A user or group id as sudo writes it: decimal digits only.
std::optional<unsigned> ParseId(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  unsigned id = 0;
  const char* end = text->data() + text->size();
  const auto [stop, failure] = std::from_chars(text->data(), end, id);
  if (failure != std::errc() || stop != end || text->empty()) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<KeyFileUser> ChooseKeyFileUser(unsigned real_uid, unsigned real_gid,
                                             unsigned effective_uid,
                                             const std::optional<std::string>& sudo_uid,
                                             const std::optional<std::string>& sudo_gid) {
  if (effective_uid != 0) return std::nullopt;
  if (real_uid != 0) return KeyFileUser{real_uid, real_gid};
  const std::optional<unsigned> uid = ParseId(sudo_uid);
  const std::optional<unsigned> gid = ParseId(sudo_gid);
  if (!uid || !gid || *uid == 0) return std::nullopt;
  return KeyFileUser{*uid, *gid};
}

Result<std::string> ResolveApiKey(const std::string& option,
                                  const std::optional<std::string>& environment, std::FILE* input,
                                  const std::optional<KeyFileUser>& file_user) {
  if (option.empty()) return environment.value_or("");
  if (option == kFromStandardInput) return ReadKey(input, "standard input");
  if (option.front() != kFromFile) return option;
  const std::string path = option.substr(1);
  std::FILE* file = OpenKeyFile(path, file_user);
  if (file == nullptr) {
    return MakeError("Unable to read the API key from %s: %s", path, std::strerror(errno));
  }
  Result<std::string> key = ReadKey(file, path);
  std::fclose(file);
  return key;
}

}  // namespace dz::cli
