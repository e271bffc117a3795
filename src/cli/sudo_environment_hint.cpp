#include "cli/sudo_environment_hint.h"

#include <algorithm>

#include "cli/keepalive_env.h"

namespace dz::cli {
namespace {

// Every variable the program reads that the user is told to export: the key,
// the proxies (both spellings, as curl reads them), the extra roots and the
// keepalive.
constexpr std::string_view kPassedVariables[] = {
    "DAZEZAR_APIKEY", "HTTPS_PROXY",   "https_proxy",  "HTTP_PROXY",
    "http_proxy",     "ALL_PROXY",     "all_proxy",    "NO_PROXY",
    "no_proxy",       "SSL_CERT_FILE", "SSL_CERT_DIR", kKeepaliveVariable,
};

constexpr char kHint[] =
    "Running under sudo, which resets the environment: DAZEZAR_APIKEY, the proxy variables, "
    "SSL_CERT_FILE, SSL_CERT_DIR and DAZEZAR_KEEPALIVE do not reach the program. Pass them with "
    "sudo --preserve-env=DAZEZAR_APIKEY,HTTPS_PROXY,HTTP_PROXY,ALL_PROXY,NO_PROXY,SSL_CERT_FILE,"
    "SSL_CERT_DIR,DAZEZAR_KEEPALIVE, or give --apikey @FILE and --proxy";

}  // namespace

std::optional<std::string> SudoEnvironmentHint(bool effective_root, const EnvironmentReader& env) {
  if (!effective_root || env("SUDO_UID").empty()) return std::nullopt;
  const bool any_passed = std::any_of(std::begin(kPassedVariables), std::end(kPassedVariables),
                                      [&](std::string_view name) { return !env(name).empty(); });
  if (any_passed) return std::nullopt;
  return std::string(kHint);
}

}  // namespace dz::cli
