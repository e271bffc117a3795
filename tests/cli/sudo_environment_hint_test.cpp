#include "cli/sudo_environment_hint.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace dz::cli {
namespace {

EnvironmentReader Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(SudoEnvironmentHint, OnlyForRootUnderSudoWithNothingPassedOn) {
  const struct {
    const char* what;
    bool root;
    std::map<std::string, std::string> env;
    bool hinted;
  } cases[] = {
      {"root under sudo, bare environment",
       true,
       {{"SUDO_UID", "501"}, {"HOME", "/var/root"}},
       true},
      {"root, not through sudo", true, {{"HOME", "/var/root"}}, false},
      {"sudo to another user", false, {{"SUDO_UID", "501"}}, false},
      {"key passed on", true, {{"SUDO_UID", "501"}, {"DAZEZAR_APIKEY", "k"}}, false},
      {"lower-case proxy passed on",
       true,
       {{"SUDO_UID", "501"}, {"https_proxy", "http://p:3128"}},
       false},
      {"roots passed on", true, {{"SUDO_UID", "501"}, {"SSL_CERT_FILE", "/etc/corp.pem"}}, false},
      {"keepalive passed on", true, {{"SUDO_UID", "501"}, {"DAZEZAR_KEEPALIVE", "5s"}}, false},
      {"set but empty is not passed on", true, {{"SUDO_UID", "501"}, {"DAZEZAR_APIKEY", ""}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SudoEnvironmentHint(c.root, Env(c.env)).has_value(), c.hinted) << c.what;
  }
}

}  // namespace
}  // namespace dz::cli
