// Parses arbitrary text as a URL and writes back what parsed. Not every URL
// written back parses again (an IPv6 zone with non-ASCII bytes does not), and
// a relative path may gain "./"; but text that parses again must name the same
// scheme, user, host, query and fragment.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/url.h"

namespace {

bool SameUser(const dz::session::Url& a, const dz::session::Url& b) {
  if (!a.user || !b.user) return !a.user && !b.user;
  return a.user->user == b.user->user && a.user->password == b.user->password;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = dz::session::Url::Parse(text);
  if (!url) return 0;
  dz::session::WebSocketBase(*url);
  const auto again = dz::session::Url::Parse(url->String());
  if (!again) return 0;
  if (again->scheme != url->scheme || again->opaque != url->opaque || !SameUser(*again, *url) ||
      again->host != url->host || again->raw_query != url->raw_query ||
      again->force_query != url->force_query || again->fragment != url->fragment) {
    std::abort();
  }
  return 0;
}
