#pragma once

// The proxies the system's own network settings name, for a machine where
// users set them there rather than in the environment: macOS's System
// Settings (read with scutil, system_proxy_macos.cpp). Elsewhere the
// environment and --proxy are the only sources (system_proxy_linux.cpp,
// system_proxy_windows.cpp).

#include <functional>
#include <string>
#include <string_view>

#include "transport/proxy_choice.h"

namespace dz {

struct SystemProxySettings {
  std::string https;       // "host:port" of the secure web proxy (HTTP CONNECT); "" when off
  std::string http;        // "host:port" of the web proxy; "" when off
  std::string socks;       // "host:port" of the SOCKS proxy; "" when off
  std::string exceptions;  // the hosts that bypass them, as NO_PROXY lists them
  bool automatic = false;  // a proxy auto-configuration (PAC) file or discovery is on
};

// The settings in `scutil --proxy`'s output: the top-level dictionary's
// HTTPS, HTTP and SOCKS proxies that are enabled and name a host and port, and
// the exceptions that NO_PROXY can express (host names, "*.domain" as
// ".domain", addresses; not the "169.254/16" network form). Text it does not
// know yields empty settings.
SystemProxySettings ParseScutilProxy(std::string_view output);

// `env`, with the system's proxies standing in for HTTPS_PROXY, HTTP_PROXY,
// ALL_PROXY (SOCKS, names resolved by the proxy) and NO_PROXY when `env` sets
// none of HTTPS_PROXY, HTTP_PROXY and ALL_PROXY in either spelling: the
// environment, once it names a proxy, is followed alone. `settings` is asked
// only when a proxy variable is read.
Environment WithSystemProxies(Environment env, std::function<SystemProxySettings()> settings);

// This machine's settings, read once; empty where the system has none for
// this program to follow. Says in one line, once, when an auto-configuration
// file is in use, which is not read.
const SystemProxySettings& SystemProxies();

}  // namespace dz
