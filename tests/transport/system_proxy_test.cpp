#include "transport/system_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace dz {
namespace {

// As `scutil --proxy` prints a Mac's settings with the web and secure web
// proxies on, SOCKS off, a PAC file on, exceptions of every form, and an
// interface's own settings nested below.
constexpr char kCompanyMac[] = R"(<dictionary> {
  ExceptionsList : <array> {
    0 : *.local
    1 : 169.254/16
    2 : intranet.example.com
    3 : 10.1.2.3
    4 : *.corp.example.com
  }
  ExcludeSimpleHostnames : 1
  FTPPassive : 1
  HTTPEnable : 1
  HTTPPort : 3128
  HTTPProxy : proxy.example.com
  HTTPSEnable : 1
  HTTPSPort : 3129
  HTTPSProxy : secure-proxy.example.com
  ProxyAutoConfigEnable : 1
  ProxyAutoConfigURLString : http://wpad.example.com/proxy.pac
  SOCKSEnable : 0
  SOCKSPort : 1080
  SOCKSProxy : socks.example.com
  __SCOPED__ : <dictionary> {
    en0 : <dictionary> {
      HTTPSEnable : 1
      HTTPSPort : 9999
      HTTPSProxy : other.example.com
    }
  }
}
)";

// A home Mac: nothing but the defaults.
constexpr char kHomeMac[] = R"(<dictionary> {
  ExceptionsList : <array> {
    0 : *.local
    1 : 169.254/16
  }
  FTPPassive : 1
  HTTPEnable : 0
  HTTPSEnable : 0
}
)";

TEST(ParseScutilProxy, TakesTheEnabledProxiesAndTheExceptionsNoProxyCanSay) {
  const SystemProxySettings company = ParseScutilProxy(kCompanyMac);
  EXPECT_EQ(company.https, "secure-proxy.example.com:3129");
  EXPECT_EQ(company.http, "proxy.example.com:3128");
  EXPECT_EQ(company.socks, "");
  EXPECT_EQ(company.exceptions, ".local,intranet.example.com,10.1.2.3,.corp.example.com");
  EXPECT_TRUE(company.automatic);

  const SystemProxySettings home = ParseScutilProxy(kHomeMac);
  EXPECT_EQ(home.https, "");
  EXPECT_EQ(home.http, "");
  EXPECT_FALSE(home.automatic);
}

TEST(ParseScutilProxy, NamesNoProxyForIncompleteOrUnknownText) {
  const struct {
    const char* what;
    const char* output;
    const char* https;
  } cases[] = {
      {"enabled without a host", "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : 8080\n}\n", ""},
      {"enabled with a port out of range",
       "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : 70000\n  HTTPSProxy : p\n}\n", ""},
      {"an IPv6 address",
       "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : 8080\n  HTTPSProxy : fd00::1\n}\n",
       "[fd00::1]:8080"},
      {"a dictionary never closed", "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : 8080\n", ""},
      {"an error message", "No proxy settings\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseScutilProxy(c.output).https, c.https) << c.what;
  }
}

Environment Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(WithSystemProxies, StandsInOnlyWhenTheEnvironmentNamesNoProxy) {
  const SystemProxySettings company = ParseScutilProxy(kCompanyMac);
  int reads = 0;
  const auto system = [&] {
    ++reads;
    return company;
  };
  const auto destination = "https://api.service.example/api/v1";

  auto chosen = ChooseProxy(destination, "", WithSystemProxies(Env({}), system));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->shown, "http://secure-proxy.example.com:3129");
  // The system's exceptions, or the environment's NO_PROXY, still apply.
  chosen = ChooseProxy("https://intranet.example.com/", "", WithSystemProxies(Env({}), system));
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->IsDirect());
  chosen = ChooseProxy(destination, "",
                       WithSystemProxies(Env({{"no_proxy", "service.example"}}), system));
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->IsDirect());

  // Once the environment names a proxy, of any kind, it alone decides.
  reads = 0;
  chosen = ChooseProxy(destination, "",
                       WithSystemProxies(Env({{"http_proxy", "http://env:8080"}}), system));
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->IsDirect());
  chosen = ChooseProxy(destination, "http://flag:8080", WithSystemProxies(Env({}), system));
  EXPECT_EQ(reads, 0);

  SystemProxySettings socks_only;
  socks_only.socks = "socks.example.com:1080";
  chosen = ChooseProxy(destination, "", WithSystemProxies(Env({}), [&] { return socks_only; }));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->kind, ProxyKind::kSocks5h);
  EXPECT_EQ(chosen->host_port, "socks.example.com:1080");
}

}  // namespace
}  // namespace dz
