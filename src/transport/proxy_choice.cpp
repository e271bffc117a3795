#include "transport/proxy_choice.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <initializer_list>

#include "base/format.h"
#include "base/lower_case.h"
#include "transport/system_proxy.h"

namespace dz {
namespace {

constexpr char kRedacted[] = "xxxxx";
constexpr char kProxyFlag[] = "--proxy";
constexpr char kHttpDefaultPort[] = "80";
constexpr char kSocksDefaultPort[] = "1080";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

bool ValidPort(const std::string& port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  const auto [at, ec] = std::from_chars(port.data(), end, value);
  return ec == std::errc() && at == end && value >= 1 && value <= 65535;
}

bool IsIpAddress(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// The usual NO_PROXY rules: a comma list of "*", host names (which also cover
// their subdomains, with or without a leading dot) and IP addresses.
bool NoProxyListed(std::string_view list, const std::string& host) {
  const bool host_is_ip = IsIpAddress(host);
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string entry = ToLower(std::string(Trim(list.substr(0, comma))));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.erase(0, 1);
    entry = WithoutBrackets(entry);
    if (entry.empty()) continue;
    if (entry == host) return true;
    if (!host_is_ip && host.ends_with("." + entry)) return true;
  }
  return false;
}

std::string FirstSet(const Environment& env, std::initializer_list<const char*> names,
                     std::string* found_name) {
  for (const char* name : names) {
    std::string value = env(name);
    if (!value.empty()) {
      *found_name = name;
      return value;
    }
  }
  return {};
}

// Where the authority starts: after "scheme://" when the text starts with
// one, else at the start. A "://" that follows no valid scheme (RFC 3986:
// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )) is part of the user information,
// as in "user:se://cret@proxy:3128", not the end of a scheme.
std::size_t AuthorityStart(std::string_view text) {
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !is_alpha(text[0])) return 0;
  std::size_t end = 1;
  while (end < text.size() && (is_alpha(text[end]) || (text[end] >= '0' && text[end] <= '9') ||
                               text[end] == '+' || text[end] == '-' || text[end] == '.')) {
    ++end;
  }
  return text.substr(end).starts_with("://") ? end + 3 : 0;
}

Result<ProxyChoice> ParseProxyUrl(std::string_view text, std::string_view source) {
  std::string full(text);
  if (AuthorityStart(full) == 0) full = "http://" + full;
  auto parsed = boost::urls::parse_uri(full);
  if (!parsed || parsed->host_address().empty()) {
    return MakeError("Invalid proxy URL in %s: %s", source, RedactProxyUrl(text));
  }
  ProxyChoice choice;
  choice.scheme = ToLower(std::string(parsed->scheme()));
  if (choice.scheme == "http") {
    choice.kind = ProxyKind::kHttp;
  } else if (choice.scheme == "socks5") {
    choice.kind = ProxyKind::kSocks5;
  } else if (choice.scheme == "socks5h") {
    choice.kind = ProxyKind::kSocks5h;
  } else {
    return MakeError("Unsupported proxy scheme %q in %s: use http, socks5 or socks5h",
                     choice.scheme, source);
  }
  choice.host = std::string(parsed->host_address());
  choice.port = parsed->has_port()
                    ? std::string(parsed->port())
                    : (choice.kind == ProxyKind::kHttp ? kHttpDefaultPort : kSocksDefaultPort);
  if (!ValidPort(choice.port)) {
    return MakeError("Invalid proxy URL in %s: %s", source, RedactProxyUrl(text));
  }
  // A proxy URL names a host and port only. A path (or query or fragment) is
  // most likely a password's unencoded '/', '?' or '#' that moved the rest of
  // the user information out of the authority, where it would be shown.
  const bool path_is_empty = parsed->encoded_path().empty() || parsed->encoded_path() == "/";
  if (!path_is_empty || parsed->has_query() || parsed->has_fragment()) {
    return MakeError("Invalid proxy URL in %s: %s", source, RedactProxyUrl(text));
  }
  choice.host_port = std::string(parsed->encoded_host()) + ":" + choice.port;
  std::string userinfo;
  if (parsed->has_userinfo()) {
    choice.has_credentials = true;
    choice.user = parsed->user();
    choice.password = parsed->password();
    userinfo = std::string(parsed->encoded_user()) + (parsed->has_password() ? ":" : "") +
               (parsed->has_password() ? kRedacted : "") + "@";
  }
  choice.shown = choice.scheme + "://" + userinfo + choice.host_port;
  return choice;
}

}  // namespace

Environment ProcessEnvironment() {
  Environment variables = [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
  };
  return WithSystemProxies(std::move(variables), [] { return SystemProxies(); });
}

Result<ProxyChoice> ChooseProxy(std::string_view destination, std::string_view proxy_flag,
                                const Environment& env) {
  // The user asked for this proxy explicitly, so it serves loopback too.
  if (!proxy_flag.empty()) return ParseProxyUrl(proxy_flag, kProxyFlag);

  // A destination that is no URL has no host to match; its request fails on its own.
  auto parsed = boost::urls::parse_uri(destination);
  if (!parsed) return ProxyChoice{};
  const std::string scheme = ToLower(std::string(parsed->scheme()));
  const std::string host = ToLower(std::string(parsed->host_address()));
  if (IsLoopback(host)) return ProxyChoice{};

  std::string name;
  std::string proxy;
  if (scheme == "https" || scheme == "wss") {
    proxy = FirstSet(env, {"HTTPS_PROXY", "https_proxy"}, &name);
  } else if (scheme == "http" || scheme == "ws") {
    proxy = FirstSet(env, {"HTTP_PROXY", "http_proxy"}, &name);
  }
  if (proxy.empty()) proxy = FirstSet(env, {"ALL_PROXY", "all_proxy"}, &name);
  if (proxy.empty()) return ProxyChoice{};
  std::string ignored;
  if (NoProxyListed(FirstSet(env, {"NO_PROXY", "no_proxy"}, &ignored), host)) {
    return ProxyChoice{};
  }
  return ParseProxyUrl(proxy, name);
}

std::string RedactProxyUrl(std::string_view text) {
  // Where the user information ends cannot be known for text that may not
  // parse: a password may hold an unencoded '/', '?', '#' or '@'. So all up
  // to the last '@' is hidden, which hides every password however written.
  const std::size_t authority = AuthorityStart(text);
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(text);
  return std::string(text.substr(0, authority)) + kRedacted + std::string(text.substr(at));
}

}  // namespace dz
