#pragma once

// A URL reference parser and printer: scheme, optional user info, host (with
// port and IPv6 brackets), path, query and fragment. Errors read
// `parse "<text>": <reason>`.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz::session {

struct UserInfo {
  std::string user;
  std::optional<std::string> password;
};

struct Url {
  std::string scheme;  // lower case
  std::string opaque;  // the rest of "scheme:rest" when rest does not start with '/'
  std::optional<UserInfo> user;
  std::string host;          // with ":port" and IPv6 brackets, unescaped
  bool omit_host = false;    // "scheme:/path" had no authority: write none back
  std::string path;          // unescaped
  std::string raw_path;      // the path as written, when it differs from the default escaping
  bool force_query = false;  // a '?' with an empty query
  std::string raw_query;
  std::string fragment;  // unescaped
  std::string raw_fragment;

  // Parses `text`: a URL with a scheme or a relative reference.
  static Result<Url> Parse(std::string_view text);

  // The URL written back as text, escaping what needs it.
  std::string String() const;
};

// `url` rewritten for the tunnel: "ws" in place of the first "http" of the
// scheme, and ":443" (wss) or ":80" appended to a host without an explicit port.
std::string WebSocketBase(Url url);

}  // namespace dz::session
