/*
 * Parses a URL reference into its parts and prints the parts back as text. Url::Parse cuts off the
 * fragment, then ParseWithoutFragment takes the scheme, query, authority and path in that order,
 * each from what the step before left over. ShouldEscape decides per part of the URL which bytes
 * need encoding, and Escape, Unescape and ValidEncoded all rely on it. Where the default escaping
 * would not give back the path or fragment as written, the raw text is kept beside the decoded
 * one. WebSocketBase edits a parsed Url and prints it with the same printer.
 */
#include "session/url.h"

#include <algorithm>

#include "base/format.h"

namespace dz::session {
namespace {

enum class Encoding { kPath, kHost, kZone, kUserPassword, kFragment };

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a hex digit, which Unescape has checked with IsHexDigit; any other byte would fall
// through to the upper-case branch.
unsigned char HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool In(std::string_view set, unsigned char c) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether `c` must be percent-encoded in the given part of a URL.
bool ShouldEscape(unsigned char c, Encoding mode) {
  if (IsAlnum(c)) return false;
  // Hosts keep sub-delimiters, the port colon and IPv6 brackets as they are.
  if ((mode == Encoding::kHost || mode == Encoding::kZone) && In("!$&'()*+,;=:[]<>\"", c)) {
    return false;
  }
  if (In("-_.~", c)) return false;
  // A path escapes only '?' of these, while user info escapes the four that would end it or split
  // off a password. For a host, those not let through above, such as '/' and '@', go on to be
  // escaped.
  if (In("$&+,/:;=?@", c)) {
    switch (mode) {
      case Encoding::kPath:
        return c == '?';
      case Encoding::kUserPassword:
        return In("@/?:", c);
      case Encoding::kFragment:
        return false;
      default:
        break;
    }
  }
  // A path does escape these four: "/(a)" would become "/%28a%29", which is why the parser keeps
  // the written form in raw_path.
  if (mode == Encoding::kFragment && In("!()*", c)) return false;
  return true;
}

std::string Escape(std::string_view s, Encoding mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, mode)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Works in two passes: the first checks the whole text, so the second can read the two digits
// after each '%' without a bounds check. A '+' stays a '+', as no mode treats it as a space.
Result<std::string> Unescape(std::string_view s, Encoding mode) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Needs two characters after the '%': in "a%4" the '%' is at 1 and the size is 3, so 1 + 2
      // >= 3 refuses it. The message quotes whatever is left, up to three characters.
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        return Error("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      const std::string_view escape = s.substr(i, 3);
      const auto v = static_cast<unsigned char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      // In a host only non-ASCII bytes (and %25 for an IPv6 zone) may be escaped.
      if (mode == Encoding::kHost && HexValue(s[i + 1]) < 8 && escape != "%25") {
        return Error("invalid URL escape " + Quote(escape));
      }
      // A zone may escape '%', a space and whatever a host may hold as it is: "%41" passes as 'A',
      // while "%2F" is refused because a host cannot hold '/'.
      if (mode == Encoding::kZone && escape != "%25" && v != ' ' &&
          ShouldEscape(v, Encoding::kHost)) {
        return Error("invalid URL escape " + Quote(escape));
      }
      i += 3;
      continue;
    }
    // Bytes from 0x80 up pass unescaped; among ASCII, a space or a '/' for example fails.
    if ((mode == Encoding::kHost || mode == Encoding::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Error("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Whether `s` may stand for itself as the escaped form of a path or fragment.
bool ValidEncoded(std::string_view s, Encoding mode) {
  // Accepts '%' without looking at its digits, so callers still run Unescape on the text. The
  // brackets pass here although Escape would encode them in a path.
  return std::all_of(s.begin(), s.end(), [mode](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return In("!$&'()*+,;=:@[]%", c) || !ShouldEscape(c, mode);
  });
}

bool ContainsControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < ' ' || c == 0x7f;
  });
}

// Splits "scheme:rest"; a ':' before any scheme character is an error.
Result<std::pair<std::string, std::string_view>> SplitScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit or sign, so the text is taken as a relative reference.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      return std::pair<std::string, std::string_view>{std::string(text.substr(0, i)),
                                                      text.substr(i + 1)};
    }
    // No scheme can hold this character: in "a/b:c" the '/' ends the scan before the colon is
    // reached, and the whole text is returned as the rest.
    break;
  }
  return std::pair<std::string, std::string_view>{std::string(), text};
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ':' passes, as there are no digits to fail the test.
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return Error("invalid port " + Quote(port) + " after host");
    // The zone is decoded apart because its rules differ: "[fe80::1%25en0]:80" splits into
    // "[fe80::1", "%25en0" and "]:80", and comes back as "[fe80::1%en0]:80".
    if (const size_t zone = host.substr(0, close).find("%25"); zone != std::string_view::npos) {
      auto address = Unescape(host.substr(0, zone), Encoding::kHost);
      if (!address) return address.error();
      auto zone_id = Unescape(host.substr(zone, close - zone), Encoding::kZone);
      if (!zone_id) return zone_id.error();
      auto tail = Unescape(host.substr(close), Encoding::kHost);
      if (!tail) return tail.error();
      return *address + *zone_id + *tail;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return Error("invalid port " + Quote(port) + " after host");
  }
  return Unescape(host, Encoding::kHost);
}

bool ValidUserInfo(std::string_view s) {
  // Lets '%' through for Unescape to check, and '@' because the authority is split at its last
  // one.
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return IsAlnum(c) || In("-._:~!$&'()*+,;=%@", c);
  });
}

Status ParseAuthority(std::string_view authority, Url& url) {
  // The last '@' ends the user info: "a@b@h" has user "a@b" and host "h".
  const size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.host = std::move(*host);
  if (at == std::string_view::npos) return Ok();
  const std::string_view info = authority.substr(0, at);
  if (!ValidUserInfo(info)) return Error("net/url: invalid userinfo");
  const size_t colon = info.find(':');
  auto user = Unescape(info.substr(0, colon), Encoding::kUserPassword);
  if (!user) return user.error();
  url.user = UserInfo{std::move(*user), std::nullopt};
  // A colon with nothing after it sets an empty password, which differs from none: String writes
  // "u:@" for the first and "u@" for the second.
  if (colon != std::string_view::npos) {
    auto password = Unescape(info.substr(colon + 1), Encoding::kUserPassword);
    if (!password) return password.error();
    url.user->password = std::move(*password);
  }
  return Ok();
}

Result<Url> ParseWithoutFragment(std::string_view text) {
  if (ContainsControlByte(text)) return Error("net/url: invalid control character in URL");
  Url url;
  if (text == "*") {
    url.path = "*";
    return url;
  }
  auto split = SplitScheme(text);
  if (!split) return split.error();
  url.scheme = std::move(split->first);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  std::string_view rest = split->second;

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // With a scheme, a rest without a leading '/' is not split further: "localhost:8080" becomes
  // scheme "localhost" and opaque "8080". The query has been cut off by now.
  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    // "host:port/path" without a scheme would be read as a scheme; refuse it.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status s = ParseAuthority(authority, url); !s) return s.error();
  } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
    url.omit_host = true;
  }

  auto path = Unescape(rest, Encoding::kPath);
  if (!path) return path.error();
  url.path = std::move(*path);
  // "/a%2Fb" decodes to "/a/b", which would print without the escape; raw_path keeps the
  // difference.
  if (Escape(url.path, Encoding::kPath) != rest) url.raw_path = std::string(rest);
  return url;
}

std::string EscapedPath(const Url& url) {
  // The raw form counts only while it still decodes to `path`, so changing `path` alone is enough
  // to change what is printed.
  if (!url.raw_path.empty() && ValidEncoded(url.raw_path, Encoding::kPath)) {
    auto decoded = Unescape(url.raw_path, Encoding::kPath);
    if (decoded && *decoded == url.path) return url.raw_path;
  }
  // Escape would turn the star into "%2A".
  if (url.path == "*") return "*";
  return Escape(url.path, Encoding::kPath);
}

std::string EscapedFragment(const Url& url) {
  // Follows the rule of EscapedPath. The fragment of "a#b#c" is "b#c"; its raw form fails
  // ValidEncoded because of the '#', so "b%23c" is printed.
  if (!url.raw_fragment.empty() && ValidEncoded(url.raw_fragment, Encoding::kFragment)) {
    auto decoded = Unescape(url.raw_fragment, Encoding::kFragment);
    if (decoded && *decoded == url.fragment) return url.raw_fragment;
  }
  return Escape(url.fragment, Encoding::kFragment);
}

Error ParseError(std::string_view text, const Error& reason) {
  return MakeError("parse %q: %s", text, reason.Text());
}

}  // namespace

Result<Url> Url::Parse(std::string_view text) {
  const size_t hash = text.find('#');
  const std::string_view without_fragment = text.substr(0, hash);
  auto url = ParseWithoutFragment(without_fragment);
  // This message quotes the text without its fragment; a bad fragment below quotes it whole.
  if (!url) return ParseError(without_fragment, url.error());
  if (hash == std::string_view::npos) return url;
  const std::string_view fragment = text.substr(hash + 1);
  auto decoded = Unescape(fragment, Encoding::kFragment);
  if (!decoded) return ParseError(text, decoded.error());
  url->fragment = std::move(*decoded);
  if (Escape(url->fragment, Encoding::kFragment) != fragment) {
    url->raw_fragment = std::string(fragment);
  }
  return url;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    const bool omit_authority = omit_host && host.empty() && !user;
    const bool write_authority = (!scheme.empty() || !host.empty() || user) && !omit_authority;
    if (write_authority) {
      if (!host.empty() || !path.empty() || user) out += "//";
      if (user) {
        out += Escape(user->user, Encoding::kUserPassword);
        if (user->password) out += ":" + Escape(*user->password, Encoding::kUserPassword);
        out += "@";
      }
      // Encodes the '%' of a decoded IPv6 zone as "%25" again, the form ParseHost expects.
      out += Escape(host, Encoding::kHost);
    }
    std::string escaped_path = EscapedPath(*this);
    // Without an authority, a path starting with "//" would read back as one
    // (a relative "///" path excepted, as in parsing).
    const bool path_reads_as_authority =
        escaped_path.starts_with("//") && (!scheme.empty() || !escaped_path.starts_with("///"));
    // Turns "//a" into "/%2Fa", which decodes to the same path.
    if (!write_authority && path_reads_as_authority) escaped_path.replace(1, 1, "%2F");
    // Keeps a path set without a leading slash from running into the host: "h" and "a" give "h/a".
    if (!escaped_path.empty() && escaped_path[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // A relative path whose first segment holds a colon would read as a scheme.
      const size_t slash = escaped_path.find('/');
      if (escaped_path.substr(0, slash).find(':') != std::string::npos) out += "./";
    }
    out += escaped_path;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + EscapedFragment(*this);
  return out;
}

namespace {

// True when `host` ends with ':' and one or more decimal digits.
bool HasExplicitPort(std::string_view host) {
  // Counts digits from the end, then looks for the colon: "h:80" has a port and "[::1]" has none.
  // A host of digits only stops at the size check, before the index would pass the start.
  size_t digits = 0;
  while (digits < host.size() && host[host.size() - 1 - digits] >= '0' &&
         host[host.size() - 1 - digits] <= '9') {
    ++digits;
  }
  return digits > 0 && digits < host.size() && host[host.size() - 1 - digits] == ':';
}

}  // namespace

std::string WebSocketBase(Url url) {
  if (const size_t at = url.scheme.find("http"); at != std::string::npos) {
    url.scheme.replace(at, 4, "ws");
  }
  if (!HasExplicitPort(url.host)) url.host += url.scheme == "wss" ? ":443" : ":80";
  return url.String();
}

}  // namespace dz::session
