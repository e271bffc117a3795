#include "transport/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace dz {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

Environment Env(const Vars& vars) {
  return [vars](std::string_view name) {
    const auto found = vars.find(name);
    return found == vars.end() ? std::string() : found->second;
  };
}

// What a choice shows: "direct", the redacted proxy URL, or "error: <text>".
std::string Outcome(const Result<ProxyChoice>& choice) {
  if (!choice) return "error: " + choice.error().Text();
  return choice->IsDirect() ? "direct" : choice->shown;
}

TEST(ChooseProxy, FlagEnvironmentSchemesNoProxyAndLoopback) {
  const struct {
    std::string destination;
    std::string flag;
    Vars env;
    std::string outcome;
  } cases[] = {
      // The flag serves every destination, loopback too, whatever the environment says.
      {"http://127.0.0.1:8080/api",
       "http://proxy.test:3128",
       {{"HTTP_PROXY", "http://other.test"}},
       "http://proxy.test:3128"},
      {"wss://svc.test/t",
       "socks5h://u:p@proxy.test",
       {{"NO_PROXY", "*"}},
       "socks5h://u:xxxxx@proxy.test:1080"},
      {"https://svc.test", "proxy.test", {}, "http://proxy.test:80"},
      {"https://svc.test", "SOCKS5://[fd00::1]:1081", {}, "socks5://[fd00::1]:1081"},
      {"https://svc.test", "http://u@proxy.test:3128", {}, "http://u@proxy.test:3128"},
      // The environment: by scheme, upper case first, ALL_PROXY as fallback.
      {"https://svc.test/api", "", {{"HTTPS_PROXY", "http://s.test:1"}}, "http://s.test:1"},
      {"wss://svc.test/t", "", {{"https_proxy", "s.test:2"}}, "http://s.test:2"},
      {"ws://svc.test/t", "", {{"HTTP_PROXY", "socks5://h.test"}}, "socks5://h.test:1080"},
      {"http://svc.test", "", {{"http_proxy", "http://h.test:3"}}, "http://h.test:3"},
      {"https://svc.test", "", {{"HTTP_PROXY", "http://h.test:3"}}, "direct"},
      {"http://svc.test", "", {{"HTTPS_PROXY", "http://s.test:1"}}, "direct"},
      {"https://svc.test",
       "",
       {{"HTTPS_PROXY", "http://A.test:1"}, {"https_proxy", "http://b.test:1"}},
       "http://A.test:1"},
      {"https://svc.test", "", {{"ALL_PROXY", "socks5h://a.test:9"}}, "socks5h://a.test:9"},
      {"https://svc.test",
       "",
       {{"HTTPS_PROXY", "http://s.test:1"}, {"all_proxy", "http://a.test"}},
       "http://s.test:1"},
      {"https://svc.test", "", {}, "direct"},
      // NO_PROXY: exact hosts, suffixes with or without a dot, "*", addresses.
      {"https://svc.test", "", {{"HTTPS_PROXY", "p.test:1"}, {"NO_PROXY", "svc.test"}}, "direct"},
      {"https://a.svc.test",
       "",
       {{"HTTPS_PROXY", "p.test:1"}, {"NO_PROXY", "x.test, .svc.test"}},
       "direct"},
      {"https://a.svc.test", "", {{"HTTPS_PROXY", "p.test:1"}, {"no_proxy", "SVC.test"}}, "direct"},
      {"https://svc.test", "", {{"HTTPS_PROXY", "p.test:1"}, {"NO_PROXY", ".svc.test"}}, "direct"},
      {"https://svc.test",
       "",
       {{"HTTPS_PROXY", "p.test:1"}, {"NO_PROXY", "vc.test"}},
       "http://p.test:1"},
      {"https://svc.test", "", {{"HTTPS_PROXY", "p.test:1"}, {"NO_PROXY", "*"}}, "direct"},
      {"http://10.1.2.3:80", "", {{"HTTP_PROXY", "p.test:1"}, {"NO_PROXY", "10.1.2.3"}}, "direct"},
      {"http://10.1.2.3:80",
       "",
       {{"HTTP_PROXY", "p.test:1"}, {"NO_PROXY", "2.3"}},
       "http://p.test:1"},
      {"http://[fd00::1]:80",
       "",
       {{"HTTP_PROXY", "p.test:1"}, {"NO_PROXY", "[fd00::1]"}},
       "direct"},
      // Loopback never goes through a proxy of the environment.
      {"http://localhost:8080", "", {{"HTTP_PROXY", "p.test:1"}}, "direct"},
      {"ws://127.0.0.5:80", "", {{"HTTP_PROXY", "p.test:1"}}, "direct"},
      {"wss://[::1]:443", "", {{"ALL_PROXY", "p.test:1"}}, "direct"},
      // Unusable proxy URLs name their source and never show the password.
      {"https://svc.test",
       "socks4://u:secret@p.test",
       {},
       "error: Unsupported proxy scheme \"socks4\" in --proxy: use http, socks5 or socks5h"},
      {"https://svc.test",
       "",
       {{"HTTPS_PROXY", "https://p.test"}},
       "error: Unsupported proxy scheme \"https\" in HTTPS_PROXY: use http, socks5 or socks5h"},
      {"https://svc.test",
       "",
       {{"all_proxy", "http://u:secret@p.test:99999"}},
       "error: Invalid proxy URL in all_proxy: http://xxxxx@p.test:99999"},
      {"https://svc.test",
       "http://u:secret@:3128",
       {},
       "error: Invalid proxy URL in --proxy: http://xxxxx@:3128"},
      // Passwords with unencoded '/', '?', '#' or '@': parsed or not, nothing of them shows.
      {"https://svc.test",
       "http://user:pa/ss@p.test:3128",
       {},
       "error: Invalid proxy URL in --proxy: http://xxxxx@p.test:3128"},
      {"https://svc.test",
       "http://user:12/34@p.test:3128",
       {},
       "error: Invalid proxy URL in --proxy: http://xxxxx@p.test:3128"},
      {"https://svc.test",
       "",
       {{"HTTPS_PROXY", "user:pa?ss@p.test:3128"}},
       "error: Invalid proxy URL in HTTPS_PROXY: xxxxx@p.test:3128"},
      {"https://svc.test",
       "socks5h://user:pa#ss@p.test:1080",
       {},
       "error: Invalid proxy URL in --proxy: socks5h://xxxxx@p.test:1080"},
      {"https://svc.test",
       "http://user:p@ss@p.test:3128",
       {},
       "error: Invalid proxy URL in --proxy: http://xxxxx@p.test:3128"},
      // A "://" in the password of a URL without a scheme is no scheme's end.
      {"https://svc.test",
       "user:se://cret@p.test:3128",
       {},
       "error: Invalid proxy URL in --proxy: xxxxx@p.test:3128"},
      {"https://svc.test",
       "",
       {{"HTTPS_PROXY", "user:http://x@p.test:3128"}},
       "error: Invalid proxy URL in HTTPS_PROXY: xxxxx@p.test:3128"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(ChooseProxy(c.destination, c.flag, Env(c.env))), c.outcome)
        << c.destination << " with --proxy " << c.flag;
  }
}

TEST(ChooseProxy, KeepsDecodedCredentialsAndTheAddressToDial) {
  auto choice = ChooseProxy("https://svc.test", "http://b%40b:se%20cr%3Aet@[::1]:3128", Env({}));
  ASSERT_TRUE(choice) << choice.error().Text();
  EXPECT_EQ(choice->kind, ProxyKind::kHttp);
  EXPECT_TRUE(choice->has_credentials);
  EXPECT_EQ(choice->user, "b@b");
  EXPECT_EQ(choice->password, "se cr:et");
  EXPECT_EQ(choice->host, "::1");
  EXPECT_EQ(choice->port, "3128");
  EXPECT_EQ(choice->host_port, "[::1]:3128");
  EXPECT_EQ(choice->shown, "http://b%40b:xxxxx@[::1]:3128");
}

TEST(RedactProxyUrl, HidesAllUpToTheLastAt) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://u:p@h:1", "http://xxxxx@h:1"},
      {"u:p:q@h:1", "xxxxx@h:1"},
      {"http://u@h:1", "http://xxxxx@h:1"},
      {"http://h:1", "http://h:1"},
      {"http://user:pa/ss@host:3128", "http://xxxxx@host:3128"},
      {"http://user:p?a#s@s@host:3128", "http://xxxxx@host:3128"},
      {"socks5://@h:1", "socks5://xxxxx@h:1"},
      {"user:se://cret@h:1", "xxxxx@h:1"},
      {"u:p://q@h:1", "xxxxx@h:1"},
      {"1ab://u:p@h:1", "xxxxx@h:1"},
      {"://u:p@h:1", "xxxxx@h:1"},
      {"a+b.c-9://u:p@h:1", "a+b.c-9://xxxxx@h:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactProxyUrl(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace dz
