#include "transport/http_proxy_answer.h"

#include <cctype>

#include "base/format.h"

namespace dz {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kHttpPrefix = "HTTP/1.";

// "HTTP/1.x SSS reason": the status and the reason, or nothing for any other line.
std::optional<ProxyAnswer> ParseStatusLine(std::string_view line) {
  if (!line.starts_with(kHttpPrefix) || line.size() < 12 || line[8] != ' ') return std::nullopt;
  for (std::size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
  }
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  ProxyAnswer answer;
  answer.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (line.size() > 13) answer.reason = line.substr(13);
  return answer;
}

}  // namespace

Result<std::optional<ProxyAnswer>> ReadProxyAnswer(std::string_view received) {
  // Anything that does not start like an HTTP answer fails at once, rather
  // than when the dial's time limit runs out.
  const std::string_view start = received.substr(0, kHttpPrefix.size());
  if (!kHttpPrefix.starts_with(start)) return Error("malformed answer to CONNECT");
  if (!received.ends_with(kHeadEnd)) {
    if (received.size() >= kMaxProxyAnswerHeadBytes) {
      return MakeError("answer to CONNECT longer than %d bytes", kMaxProxyAnswerHeadBytes);
    }
    return std::optional<ProxyAnswer>();
  }
  const std::string_view status_line = received.substr(0, received.find("\r\n"));
  std::optional<ProxyAnswer> answer = ParseStatusLine(status_line);
  if (!answer) return MakeError("malformed answer to CONNECT: %q", status_line);
  return answer;
}

}  // namespace dz
