/*
 * Turns the text that scutil prints into proxy settings, and lets those settings answer for proxy
 * variables the environment leaves unset. The parser walks the text line by line with a nesting
 * depth, gathers each proxy's parts separately, and joins them only once the braces balance. The
 * wrapper is a lookup closure over the original reader: it consults the settings at lookup time,
 * and answers in the URL and NO_PROXY forms that ChooseProxy parses.
 */
#include "transport/system_proxy.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace dz {
namespace {

constexpr std::string_view kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                "http_proxy",  "ALL_PROXY",   "all_proxy"};

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The whole text must be digits in range: "" and "80x" fail, and "70000" parses but is over 65535.
bool IsPort(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// One proxy of the dictionary: "<Prefix>Enable : 1" with "<Prefix>Proxy" and
// "<Prefix>Port", as "host:port" (an IPv6 address in brackets), or "".
struct ProxyEntry {
  bool enabled = false;
  std::string host;
  std::string port;

  std::string HostPort() const {
    if (!enabled || host.empty() || !IsPort(port)) return {};
    // A colon can only come from an IPv6 address here, so "::1" with port 3128 becomes
    // "[::1]:3128".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + port;
  }
};

// An exception as NO_PROXY writes it, or nothing for one it cannot express.
std::optional<std::string> AsNoProxyEntry(std::string_view entry) {
  // Only the star goes: "*.example.com" becomes ".example.com", whose leading dot NoProxyListed
  // accepts. A bare "*" is left as it is and rejected below.
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.empty() || entry.find_first_of("*/ ") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(entry);
}

}  // namespace

// scutil prints the dictionary one entry a line, "key : value", nested
// dictionaries and arrays as "key : <dictionary> {" or "<array> {" up to a line
// "}"; array elements are keyed by their index. Per-interface settings
// (__SCOPED__) are nested and not the system's.
SystemProxySettings ParseScutilProxy(std::string_view output) {
  ProxyEntry https;
  ProxyEntry http;
  ProxyEntry socks;
  std::vector<std::string> exceptions;
  SystemProxySettings settings;
  // The opening "<dictionary> {" raises this to 1, so the system's own keys are read at depth 1
  // and the elements of ExceptionsList at depth 2.
  int depth = 0;
  bool in_exceptions = false;
  while (!output.empty()) {
    const auto newline = output.find('\n');
    const std::string_view line = Trim(output.substr(0, newline));
    output = newline == std::string_view::npos ? std::string_view() : output.substr(newline + 1);
    if (line == "}") {
      if (--depth <= 1) in_exceptions = false;
      // A closing brace without an opening one means the text is not understood, so everything
      // gathered so far is dropped.
      if (depth < 0) return {};
      continue;
    }
    // The first " : " splits the line, which leaves the colons of an IPv6 value intact. An empty
    // value loses its trailing space to Trim, so such a line matches no key.
    const auto colon = line.find(" : ");
    const std::string_view key = colon == std::string_view::npos ? line : line.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 3);
    if (line.ends_with("{")) {
      if (depth == 1 && key == "ExceptionsList" && value.starts_with("<array>")) {
        in_exceptions = true;
      }
      ++depth;
      continue;
    }
    if (depth == 2 && in_exceptions) {
      if (auto entry = AsNoProxyEntry(value)) exceptions.push_back(*entry);
      continue;
    }
    // Without this, a proxy nested under one interface would overwrite the system's.
    if (depth != 1) continue;
    const bool on = value == "1";
    if (key == "HTTPSEnable") https.enabled = on;
    if (key == "HTTPSProxy") https.host = value;
    if (key == "HTTPSPort") https.port = value;
    if (key == "HTTPEnable") http.enabled = on;
    if (key == "HTTPProxy") http.host = value;
    if (key == "HTTPPort") http.port = value;
    if (key == "SOCKSEnable") socks.enabled = on;
    if (key == "SOCKSProxy") socks.host = value;
    if (key == "SOCKSPort") socks.port = value;
    if ((key == "ProxyAutoConfigEnable" || key == "ProxyAutoDiscoveryEnable") && on) {
      settings.automatic = true;
    }
  }
  // Output cut off inside a dictionary yields empty settings rather than half of them.
  if (depth != 0) return {};
  // Joined only now, so the order of the Enable, Proxy and Port lines does not matter.
  settings.https = https.HostPort();
  settings.http = http.HostPort();
  settings.socks = socks.HostPort();
  for (const std::string& entry : exceptions) {
    if (!settings.exceptions.empty()) settings.exceptions += ",";
    settings.exceptions += entry;
  }
  return settings;
}

Environment WithSystemProxies(Environment env, std::function<SystemProxySettings()> settings) {
  return [env = std::move(env), settings = std::move(settings)](std::string_view name) {
    std::string value = env(name);
    const bool asks_proxy = std::find(std::begin(kProxyVariables), std::end(kProxyVariables),
                                      name) != std::end(kProxyVariables);
    const bool asks_exceptions = name == "NO_PROXY" || name == "no_proxy";
    if (!value.empty() || !(asks_proxy || asks_exceptions)) return value;
    // One variable is enough to shut out the system's proxies: with only http_proxy set, a lookup
    // of HTTPS_PROXY stays empty.
    const bool env_names_proxy =
        std::any_of(std::begin(kProxyVariables), std::end(kProxyVariables),
                    [&](std::string_view variable) { return !env(variable).empty(); });
    // NO_PROXY of the environment still applies to the system's proxies.
    if (env_names_proxy || name == "no_proxy") return value;
    // ChooseProxy asks for NO_PROXY first; an empty answer makes it go on to the no_proxy that the
    // environment does set.
    if (asks_exceptions && !env("no_proxy").empty()) return value;
    const SystemProxySettings system = settings();
    // The scheme is that of the connection to the proxy, not of the destination; ParseProxyUrl
    // refuses "https". Lower-case names fall through to the empty value, which suffices because
    // ChooseProxy tries the upper-case ones first.
    if (name == "HTTPS_PROXY" && !system.https.empty()) return "http://" + system.https;
    if (name == "HTTP_PROXY" && !system.http.empty()) return "http://" + system.http;
    if (name == "ALL_PROXY" && !system.socks.empty()) return "socks5h://" + system.socks;
    if (name == "NO_PROXY") return system.exceptions;
    return value;
  };
}

}  // namespace dz
