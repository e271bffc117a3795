// The program through real proxy servers: tinyproxy (HTTP CONNECT) and
// microsocks (SOCKS5), each started on a free loopback port with its own
// configuration in the test's folder and ended by its pid. The proxies' own
// logs show what went through them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"
#include "private_hosts.h"
#include "support/close_on_exec_posix.h"
#include "support/tls_test_certificates.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventTimeout = 20s;
constexpr auto kPollStep = 50ms;
constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr const char* kMicrosocks = "/usr/bin/microsocks";
// The Android attachment stops after its local port is served (as in the
// session tests), which keeps these tests independent of a local ADB server.
constexpr const char* kNoAdb = "/nonexistent/adb";
constexpr const char* kUser = "bob";
// tinyproxy's BasicAuth takes neither ':' nor spaces.
constexpr const char* kTinyproxyPassword = "s3cr-et.x";
constexpr const char* kSocksPassword = "se cr:et";
constexpr const char* kSocksPasswordInUrl = "se%20cr%3Aet";
// A name for the stand-in that is not loopback to the program's eyes, so that
// the environment's proxy applies; it resolves only inside PrivateHosts.
constexpr const char* kStandinName = "standin.test";

// A loopback port that nothing listens on right now.
int FreePort() {
  const int fd = ::dz::testing::SocketClosedOnExec(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool WaitListening(int port) {
  const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ProxyE2E : public BridgeFixture {
 protected:
  void TearDown() override {
    BridgeFixture::TearDown();
    if (proxy_) {
      proxy_->Signal(SIGTERM);
      proxy_->Wait(kExitTimeout);
      proxy_.reset();
    }
    if (!certs_.empty()) std::filesystem::remove_all(certs_);
    certs_.clear();
    proxy_log_.clear();
    program_wrapper_.clear();
  }

  // A wrapper that runs a program with an /etc/hosts naming the stand-in
  // (PrivateHostsWrapper), written to the test's folder.
  std::vector<std::string> PrivateHosts() {
    const auto hosts = dir_ / "hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 " << kStandinName << "\n";
    return PrivateHostsWrapper(hosts.string());
  }

  // Starts tinyproxy for CONNECT to the stand-in's port, with BasicAuth when
  // `auth`; on a free port, or on `port` when given.
  void StartTinyproxy(bool auth, std::vector<std::string> wrapper = {}, int port = 0,
                      const char* password = kTinyproxyPassword) {
    proxy_port_ = port != 0 ? port : FreePort();
    proxy_log_ = dir_ / "tinyproxy.log";
    const auto config = dir_ / "tinyproxy.conf";
    std::ofstream out(config);
    out << "Port " << proxy_port_ << "\nListen 127.0.0.1\nTimeout 60\nLogFile \""
        << proxy_log_.string() << "\"\nLogLevel Connect\nMaxClients 20\nConnectPort "
        << standin_port_ << "\n";
    if (auth) out << "BasicAuth " << kUser << " " << password << "\n";
    out.close();
    StartProxy(kTinyproxy, {"-d", "-c", config.string()}, std::move(wrapper));
  }

  // Starts microsocks, with a user and password when `auth`; on a free port,
  // or on `port` when given.
  void StartMicrosocks(bool auth, int port = 0, const char* password = kSocksPassword) {
    proxy_port_ = port != 0 ? port : FreePort();
    std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(proxy_port_)};
    if (auth) args.insert(args.end(), {"-u", kUser, "-P", password});
    StartProxy(kMicrosocks, std::move(args), {});
  }

  void StartProxy(std::string program, std::vector<std::string> args,
                  std::vector<std::string> wrapper) {
    if (!wrapper.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
      program = wrapper.front();
    }
    auto started = Process::Start({.program = program, .args = std::move(args)});
    ASSERT_TRUE(started) << started.error().Text();
    proxy_ = std::move(*started);
    ASSERT_TRUE(WaitListening(proxy_port_)) << proxy_->Stderr();
  }

  // How many tunnels to `host`:<stand-in port> the proxy's own log shows.
  std::size_t ProxiedConnections(const std::string& host) {
    const std::string target = host + ":" + std::to_string(standin_port_);
    if (proxy_log_.empty()) return Count(proxy_->Stderr(), "connected to " + target);
    std::ifstream in(proxy_log_);
    std::stringstream log;
    log << in.rdbuf();
    return Count(log.str(), ": CONNECT " + target + " HTTP/1.1");
  }

  std::string ProxyUrl(const std::string& scheme, const std::string& userinfo = "") const {
    return scheme + "://" + userinfo + "127.0.0.1:" + std::to_string(proxy_port_);
  }

  // An android run on `base` with `args` added: session, tunnel, data through
  // the local port, and the deletion at Ctrl+C. Returns the program's log.
  std::string RunThroughToInterrupt(const std::string& base, std::vector<std::string> args,
                                    std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> all = {"android",  "-v", "--server-base", base,  "--device", "abc",
                                    "--apikey", "k",  "--adbpath",     kNoAdb};
    all.insert(all.end(), args.begin(), args.end());
    Process& program = StartProgram(std::move(all), std::move(env));
    const auto port = ProxyPort(kEventTimeout);
    EXPECT_TRUE(port) << program.Stderr();
    if (!port) return program.Stderr();
    const int fd = ConnectLoopback(*port);
    EXPECT_GE(fd, 0);
    std::mt19937 gen(7);
    std::string data(100000, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    EXPECT_TRUE(SendAll(fd, data));
    EXPECT_TRUE(ReceiveExactly(fd, data.size()) == data) << "echo through the tunnel";
    close(fd);

    EXPECT_TRUE(program.Signal(SIGINT));
    const auto exit = program.Wait(kExitTimeout);
    EXPECT_TRUE(exit && exit->ExitedWith(0)) << program.Stderr();
    EXPECT_TRUE(WaitEvent("http", kEventTimeout, [](const Event& e) {
      return e.at("method").as_string() == "DELETE";
    })) << program.Stderr();
    return program.Stderr() + program.Stdout();
  }

  // Ends the proxy, by its pid.
  void StopProxy() {
    proxy_->Signal(SIGTERM);
    proxy_->Wait(kExitTimeout);
    proxy_.reset();
  }

  std::unique_ptr<Process> proxy_;
  int proxy_port_ = 0;
  std::filesystem::path proxy_log_;
  std::string certs_;
};

// Through --proxy, for each kind of proxy with and without credentials: the
// creation, the tunnel and the deletion each take the proxy, and the password
// shows nowhere. The tunnel's way through the proxy is made while the
// creation waits for its answer.
TEST_F(ProxyE2E, RunGoesThroughTheProxyOfTheFlag) {
  const struct {
    const char* kind;
    bool auth;
    std::string scheme;
    std::string userinfo;
    std::string shown_userinfo;
    std::string password;
  } cases[] = {
      {"tinyproxy", false, "http", "", "", kTinyproxyPassword},
      {"tinyproxy", true, "http", std::string(kUser) + ":" + kTinyproxyPassword + "@",
       std::string(kUser) + ":xxxxx@", kTinyproxyPassword},
      {"microsocks", false, "socks5", "", "", kSocksPassword},
      {"microsocks", true, "socks5h", std::string(kUser) + ":" + kSocksPasswordInUrl + "@",
       std::string(kUser) + ":xxxxx@", kSocksPasswordInUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.auth ? " with credentials" : ""));
    StartStandin({"-create-delay", "300ms"});
    if (std::string(c.kind) == "tinyproxy") {
      StartTinyproxy(c.auth);
    } else {
      StartMicrosocks(c.auth);
    }
    const std::string log =
        RunThroughToInterrupt(Base(), {"--proxy", ProxyUrl(c.scheme, c.userinfo)});
    EXPECT_EQ(ProxiedConnections("127.0.0.1"), 3u) << "creation, tunnel and deletion\n" << log;
    EXPECT_EQ(Events("ws_upgrade").size(), 1u);
    // The tunnel's proxy handshake runs beside the creation: it is done before the answer.
    const std::vector<std::string> steps = TracedSteps(log);
    EXPECT_TRUE(StepsInOrder(steps, {"creation request", "creation answered"})) << log;
    EXPECT_TRUE(StepsInOrder(
        steps, {"websocket proxy tunnel open", "creation answered", "websocket upgraded"}))
        << log;
    const std::string shown = ProxyUrl(c.scheme, c.shown_userinfo);
    EXPECT_NE(log.find("client: bridginglogic: API requests go through proxy " + shown),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("client: bridginglogic: Tunnel goes through proxy " + shown),
              std::string::npos);
    EXPECT_EQ(log.find(c.password), std::string::npos);
    EXPECT_EQ(log.find(kSocksPassword), std::string::npos);
    TearDown();
  }
}

// HTTPS_PROXY takes a TLS service's requests and tunnel through the proxy;
// NO_PROXY naming the service sends both direct, and the proxy sees nothing.
TEST_F(ProxyE2E, EnvironmentProxyAndItsExceptions) {
  SKIP_FOR_WINDOWS_PROGRAM("the private /etc/hosts is a Linux mount namespace");
  if (PrivateHostsWrapper("").empty()) GTEST_SKIP() << "a private /etc/hosts needs Linux";
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /etc/hosts";
  for (const bool excepted : {false, true}) {
    SCOPED_TRACE(excepted ? "NO_PROXY names the service" : "HTTPS_PROXY");
    testing::MakeCertificatesFor(kStandinName, "proxy_e2e_certs", certs_);
    StartStandin({"-tls-cert", certs_ + "/server.pem", "-tls-key", certs_ + "/server.key"});
    const std::vector<std::string> hosts = PrivateHosts();
    StartTinyproxy(false, hosts);
    program_wrapper_ = hosts;
    std::vector<std::pair<std::string, std::string>> env = {{"SSL_CERT_FILE", certs_ + "/ca.pem"},
                                                            {"HTTPS_PROXY", ProxyUrl("http")}};
    if (excepted) env.emplace_back("NO_PROXY", std::string("other.test,.") + kStandinName);
    const std::string base =
        "https://" + std::string(kStandinName) + ":" + std::to_string(standin_port_) + "/api/v1";

    const std::string log = RunThroughToInterrupt(base, {}, std::move(env));
    EXPECT_EQ(ProxiedConnections(kStandinName), excepted ? 0u : 3u) << log;
    const std::string route = excepted ? "direct" : "through proxy " + ProxyUrl("http");
    EXPECT_NE(log.find("client: bridginglogic: API requests go " + route), std::string::npos)
        << log;
    EXPECT_NE(log.find("client: bridginglogic: Tunnel goes " + route), std::string::npos);
    TearDown();
  }
}

// Each failure of the proxy ends the run before a session exists, with an
// error that names the proxy without its password.
TEST_F(ProxyE2E, ProxyFailuresEndTheRunWithAClearError) {
  const std::string secret = "pa55-word";
  const struct {
    const char* name;
    const char* proxy;  // "tinyproxy", "microsocks" or "" for none
    std::string scheme;
    std::string userinfo;
    std::string error;  // "P" stands for the proxy's port, "S" for the stand-in's
  } cases[] = {
      {"wrong password", "tinyproxy", "http", "bob:" + secret + "@",
       "proxy http://bob:xxxxx@127.0.0.1:P refused CONNECT 127.0.0.1:S: 401 Unauthorized (the "
       "proxy did not accept the credentials in the proxy URL)"},
      {"no credentials", "tinyproxy", "http", "",
       "proxy http://127.0.0.1:P refused CONNECT 127.0.0.1:S: 407 Proxy Authentication Required "
       "(the proxy wants credentials: user:password@ in the proxy URL)"},
      {"wrong SOCKS password", "microsocks", "socks5", "bob:" + secret + "@",
       "proxy socks5://bob:xxxxx@127.0.0.1:P refused the user name and password in the proxy URL"},
      {"unreachable", "", "http", "bob:" + secret + "@", "proxy http://bob:xxxxx@127.0.0.1:P: "},
      {"unsupported scheme", "", "https", "bob:" + secret + "@",
       "Unsupported proxy scheme \"https\" in --proxy: use http, socks5 or socks5h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartStandin({});
    if (std::string(c.proxy) == "tinyproxy") {
      StartTinyproxy(true);
    } else if (std::string(c.proxy) == "microsocks") {
      StartMicrosocks(true);
    } else {
      proxy_port_ = FreePort();
    }
    Process& program = StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc",
                                     "--apikey", "k", "--proxy", ProxyUrl(c.scheme, c.userinfo)});
    const auto exit = program.Wait(kExitTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(2));
    std::string error = c.error;
    if (const auto p = error.find(":P"); p != std::string::npos) {
      error.replace(p + 1, 1, std::to_string(proxy_port_));
    }
    if (const auto s = error.find(":S"); s != std::string::npos) {
      error.replace(s + 1, 1, std::to_string(standin_port_));
    }
    const std::string output = program.Stderr() + program.Stdout();
    EXPECT_NE(output.find(error), std::string::npos) << output;
    EXPECT_EQ(output.find(secret), std::string::npos) << output;
    EXPECT_TRUE(Events("http").empty()) << "no session was created";
    TearDown();
  }
}

// The tunnel's proxy refuses the credentials it took before (its password
// changed): that is a refusal waiting cannot fix, so the run gives up after
// the one attempt, with status 1, instead of retrying for ever.
TEST_F(ProxyE2E, CredentialsRefusedLaterEndTheRun) {
  const struct {
    const char* kind;
    std::string url;
    std::string refusal;
  } cases[] = {
      {"tinyproxy", std::string("http://") + kUser + ":" + kTinyproxyPassword + "@",
       "401 Unauthorized (the proxy did not accept the credentials in the proxy URL)"},
      {"microsocks", std::string("socks5h://") + kUser + ":" + kSocksPasswordInUrl + "@",
       "refused the user name and password in the proxy URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const bool tinyproxy = std::string(c.kind) == "tinyproxy";
    StartStandin({});
    if (tinyproxy) {
      StartTinyproxy(true);
    } else {
      StartMicrosocks(true);
    }
    Process& program = StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc",
                                     "--apikey", "k", "--adbpath", kNoAdb, "--proxy",
                                     c.url + "127.0.0.1:" + std::to_string(proxy_port_)});
    ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout))
        << program.Stderr();
    const int port = proxy_port_;
    StopProxy();
    if (tinyproxy) {
      StartTinyproxy(true, {}, port, "other-pw");
    } else {
      StartMicrosocks(true, port, "other-pw");
    }
    ASSERT_TRUE(Control("drop"));
    const auto exit = program.Wait(kExitTimeout);
    ASSERT_TRUE(exit) << program.Stderr();
    EXPECT_TRUE(exit->ExitedWith(1)) << program.Stderr();
    const std::string err = program.Stderr();
    const auto giving_up = err.find("client: bridginglogic: Giving up: ");
    ASSERT_NE(giving_up, std::string::npos) << err;
    EXPECT_NE(err.find(c.refusal, giving_up), std::string::npos) << err;
    EXPECT_EQ(err.find("(attempt 2)"), std::string::npos) << err;
    EXPECT_EQ(Events("ws_upgrade").size(), 1u);
    TearDown();
  }
}

}  // namespace
}  // namespace dz::test
