// The program keeps its local endpoint across losses of the tunnel: the
// stand-in drops, silences or refuses the tunnel on request (control.go) and
// the program has to find out, wait and come back, or give up as told.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "bridge_fixture.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventTimeout = 20s;
// An adb path that cannot be used: the attachment stops after its proxy has
// started, which keeps these tests independent of a local ADB server.
constexpr const char* kNoAdb = "/nonexistent/adb";

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Sends `data` on a new connection to `port` and reads the echo; true when it came back intact.
bool EchoesIntact(int port, const std::string& data) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  // Writing and reading at once: the echo would stall a writer that never reads.
  std::thread writer([fd, &data] { SendAll(fd, data); });
  const bool intact = ReceiveExactly(fd, data.size()) == data;
  writer.join();
  close(fd);
  return intact;
}

// True when `fd` has something to read (or has ended) within `limit`.
bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

class ReconnectE2E : public BridgeFixture {
 protected:
  Process& StartAndroid(std::vector<std::string> extra = {},
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> args = {"android",  "-v", "--server-base", Base(), "--device", "abc",
                                     "--apikey", "k",  "--adbpath",     kNoAdb};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartProgram(std::move(args), std::move(env));
  }

  // The sessions the service was asked to delete, as often as it was asked.
  std::multiset<std::string> DeletedSessions() const {
    std::multiset<std::string> deleted;
    for (const Event& e : Deletes()) deleted.insert(std::string(e.at("session").as_string()));
    return deleted;
  }

  std::size_t Creations() const {
    std::size_t n = 0;
    for (const Event& e : Events("http")) n += e.at("method").as_string() == "POST";
    return n;
  }

  std::vector<Event> Deletes() const {
    std::vector<Event> deletes;
    for (const Event& e : Events("http")) {
      if (e.at("method").as_string() == "DELETE") deletes.push_back(e);
    }
    return deletes;
  }
};

// A dropped tunnel closes the connection that was piping, logs why, comes
// back on its own and serves the same port again; a connection made in the
// gap waits for the new tunnel instead of being closed.
TEST_F(ReconnectE2E, DroppedTunnelComesBackOnTheSamePort) {
  StartStandin({});
  Process& program = StartAndroid();
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();

  const int piping = ConnectLoopback(*port);
  ASSERT_GE(piping, 0);
  const std::string first = RandomBytes(10000, 1);
  ASSERT_TRUE(SendAll(piping, first));
  ASSERT_EQ(ReceiveExactly(piping, first.size()), first);

  ASSERT_TRUE(Control("drop"));
  ASSERT_TRUE(Readable(piping, 10s)) << "the piping connection was not closed";
  EXPECT_EQ(ReceiveExactly(piping, 1), "");
  close(piping);

  // Made during the gap (a link dropped this soon waits at least 0.8 s).
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Tunnel disconnected: ", kEventTimeout))
      << program.Stderr();
  EXPECT_TRUE(EchoesIntact(*port, RandomBytes(1 << 20, 2))) << program.Stderr();

  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Tunnel reconnected", kEventTimeout))
      << program.Stderr();
  EXPECT_TRUE(EchoesIntact(*port, RandomBytes(1 << 20, 3))) << program.Stderr();
  const std::string err = program.Stderr();
  EXPECT_TRUE(std::regex_search(
      err, std::regex("client: bridginglogic: Reconnecting in [0-9.]+m?s \\(attempt 1\\)\n")))
      << err;
  // Still the one session, the one local endpoint.
  EXPECT_EQ(Events("ws_upgrade").size(), 2u);
  EXPECT_EQ(err.find("proxy#2"), std::string::npos);

  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
}

// A link that had been up a while is dialled again at once after its loss,
// after no more than the small random pause.
TEST_F(ReconnectE2E, SettledTunnelIsDialledAgainAtOnce) {
  StartStandin({});
  Process& program = StartAndroid();
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout));
  std::this_thread::sleep_for(1500ms);  // longer than a link needs to count as settled
  ASSERT_TRUE(Control("drop"));
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Tunnel reconnected", kEventTimeout))
      << program.Stderr();
  const std::string err = program.Stderr();
  std::smatch wait;
  ASSERT_TRUE(std::regex_search(
      err, wait,
      std::regex("client: bridginglogic: Reconnecting in (0s|([0-9]+)ms) \\(attempt 1\\)\n")))
      << err;
  if (wait[2].matched) {
    EXPECT_LE(std::stoi(wait[2].str()), 50) << err;
  }

  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
}

// A service that has ended the session answers the re-dial with 404: a new
// session is created and dialled, the ended one is deleted at once (the
// service may still hold it), and Ctrl+C deletes the new one.
TEST_F(ReconnectE2E, EndedSessionIsReplacedAndTheNewOneDeleted) {
  StartStandin({});
  Process& program = StartAndroid();
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout));
  ASSERT_TRUE(Control("forget-sessions"));
  ASSERT_TRUE(Control("drop"));
  ASSERT_TRUE(program.WaitForStderr(
      "client: bridginglogic: Session s-1 ended by the service; created session s-2\n",
      kEventTimeout))
      << program.Stderr();
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Tunnel reconnected", kEventTimeout))
      << program.Stderr();
  ASSERT_TRUE(WaitEvent("ssh_handshake", kEventTimeout, [](const Event& e) {
    return e.at("session").as_string() == "s-2" && e.at("ok").as_bool();
  }));

  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  EXPECT_EQ(DeletedSessions(), (std::multiset<std::string>{"s-1", "s-2"})) << program.Stderr();
}

// Every upgrade answered 404, the first dial of the session just created
// included (a misrouting proxy, say): a refusal, not a reason to create
// sessions without end. The one session is deleted and the run ends with 1.
TEST_F(ReconnectE2E, SessionsRefusedFromTheStartEndTheRun) {
  StartStandin({});
  ASSERT_TRUE(Control("deny-sessions"));
  Process& program = StartAndroid();
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit) << program.Stderr();
  EXPECT_TRUE(exit->ExitedWith(1)) << program.Stderr();
  EXPECT_NE(program.Stderr().find("client: bridginglogic: Giving up: client: bridginglogic: Error "
                                  "starting CDP tunnel: websocket: bad handshake (HTTP 404 Not "
                                  "Found)\n"),
            std::string::npos)
      << program.Stderr();
  EXPECT_EQ(Creations(), 1u);
  EXPECT_EQ(DeletedSessions(), (std::multiset<std::string>{"s-1"}));
}

// Ctrl+C while the replacement of an ended session is being created: the
// creation is waited for, and both the ended and the new session are deleted,
// each once; no other creation starts.
TEST_F(ReconnectE2E, InterruptDuringAReplacementDeletesEverySessionOnce) {
  StartStandin({});
  Process& program = StartAndroid();
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout));
  ASSERT_TRUE(Control("forget-sessions"));
  ASSERT_TRUE(Control("hold-creations"));
  ASSERT_TRUE(Control("drop"));
  ASSERT_TRUE(WaitEvent("create_held", kEventTimeout, [](const Event&) { return true; }))
      << program.Stderr();
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit) << program.Stderr();
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  EXPECT_EQ(Creations(), 2u);
  EXPECT_EQ(DeletedSessions(), (std::multiset<std::string>{"s-1", "s-2"})) << program.Stderr();
}

// A link that goes silent without closing is found by the keepalive.
TEST_F(ReconnectE2E, SilentLinkIsFoundByTheKeepaliveAndReconnected) {
  StartStandin({});
  Process& program = StartAndroid({}, {{"DAZEZAR_KEEPALIVE", "300ms"}});
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();
  ASSERT_TRUE(Control("silence"));
  ASSERT_TRUE(program.WaitForStderr(
      "client: bridginglogic: Tunnel disconnected: ssh: keepalive timeout\n", kEventTimeout))
      << program.Stderr();
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Tunnel reconnected", kEventTimeout))
      << program.Stderr();
  EXPECT_TRUE(EchoesIntact(*port, RandomBytes(100000, 4)));
  // Data is followed by timed requests of the same name; on a link with
  // nothing to send only the keepalive asks, once per interval.
  const auto probes = [this] {
    std::size_t n = 0;
    for (const Event& e : Events("client_global_request")) {
      n += e.at("type").as_string() == "keepalive@openssh.com" && e.at("want_reply").as_bool();
    }
    return n;
  };
  const std::size_t after_data = probes();
  const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
  while (probes() < after_data + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(probes(), after_data + 2);
}

// A service that stays down after the loss: exactly the allowed attempts,
// then the run ends as an interrupt would, with status 1.
TEST_F(ReconnectE2E, GivesUpAfterTheAllowedAttempts) {
  StartStandin({});
  Process& program = StartAndroid({"--max-retry-count", "2"});
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout));
  ASSERT_TRUE(Control("refuse-tunnels"));
  ASSERT_TRUE(Control("drop"));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit) << program.Stderr();
  EXPECT_TRUE(exit->ExitedWith(1)) << program.Stderr();
  const std::string err = program.Stderr();
  EXPECT_NE(err.find("client: bridginglogic: Giving up after 2 attempts: client: bridginglogic: "
                     "Error starting CDP tunnel: websocket: bad handshake (HTTP 503 Service "
                     "Unavailable)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Terminating mobile bridge."), std::string::npos);
  int refused = 0;
  for (const Event& e : Events("ws_upgrade")) refused += e.at("status").as_int64() == 503;
  EXPECT_EQ(refused, 2);
  const std::vector<Event> deletes = Deletes();
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].at("session").as_string(), "s-1");
}

// A refusal that waiting cannot fix is not retried.
TEST_F(ReconnectE2E, RefusedLoginEndsTheRunWithoutRetrying) {
  StartStandin({"-no-auth-methods"});
  Process& program = StartAndroid();
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit) << program.Stderr();
  EXPECT_TRUE(exit->ExitedWith(1)) << program.Stderr();
  EXPECT_EQ(Events("ws_upgrade").size(), 1u);
  EXPECT_NE(program.Stderr().find("client: bridginglogic: Giving up: ssh: handshake failed: "),
            std::string::npos)
      << program.Stderr();
  EXPECT_EQ(Deletes().size(), 1u);
}

// Ctrl+C during a wait between attempts ends the run at once: no further attempt.
TEST_F(ReconnectE2E, InterruptDuringAWaitEndsTheRunAtOnce) {
  StartStandin({});
  Process& program = StartAndroid();
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout));
  ASSERT_TRUE(Control("refuse-tunnels"));
  ASSERT_TRUE(Control("drop"));
  // The fourth wait is 6.4 s at least.
  ASSERT_TRUE(program.WaitForStderr("(attempt 4)\n", kEventTimeout)) << program.Stderr();
  const size_t upgrades = Events("ws_upgrade").size();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the run waited out the pause";
  EXPECT_EQ(Events("ws_upgrade").size(), upgrades);
  EXPECT_EQ(Deletes().size(), 1u);
}

// With fewer descriptors than connections, the excess fail; once the others
// close, the same listener serves again.
TEST_F(ReconnectE2E, ListenerOutlivesRunningOutOfDescriptors) {
  SKIP_FOR_WINDOWS_PROGRAM("Windows has no descriptor limit to run out of");
#ifdef DZ_SANITIZED
  // The undefined-behaviour checker opens a pipe to vet a virtual call; with
  // every descriptor taken it reports the call as a bad object and aborts.
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
#endif
  constexpr int kMaxFiles = 48;
  constexpr int kConnections = 80;
  StartStandin({});
  Process& program =
      StartProgramWithFileLimit(kMaxFiles, {"android", "-v", "--server-base", Base(), "--device",
                                            "abc", "--apikey", "k", "--adbpath", kNoAdb});
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();

  std::vector<int> fds;
  int served = 0;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = ConnectLoopback(*port);
    if (fd < 0) continue;
    fds.push_back(fd);
    SendAll(fd, "x");
  }
  // Every served connection answers within the same bounded wait.
  std::vector<pollfd> pending;
  for (const int fd : fds) pending.push_back({fd, POLLIN, 0});
  for (const auto deadline = std::chrono::steady_clock::now() + 3s;
       !pending.empty() && std::chrono::steady_clock::now() < deadline;) {
    if (poll(pending.data(), pending.size(), 100) <= 0) continue;
    std::erase_if(pending, [&served](const pollfd& p) {
      if (p.revents == 0) return false;
      served += ReceiveExactly(p.fd, 1) == "x";
      return true;
    });
  }
  EXPECT_GT(served, 0);
  EXPECT_LT(served, kConnections);
  ASSERT_TRUE(program.WaitForStderr(": Accept error: Too many open files\n", kEventTimeout))
      << program.Stderr();
  for (const int fd : fds) close(fd);

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(EchoesIntact(*port, RandomBytes(100000, 10 + i))) << program.Stderr();
  }
}

}  // namespace
}  // namespace dz::test
