// The program against the stand-in service: what goes on the wire for the
// session, the WebSocket and SSH, and how the run ends.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include "bridge_fixture.h"
#include "process_arguments.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventTimeout = 20s;
// An adb path that cannot be used: the Android attachment then stops after its
// proxy has started, which keeps these tests independent of a local ADB server.
constexpr const char* kNoAdb = "/nonexistent/adb";

std::string RandomBytes(size_t size) {
  std::mt19937 gen(12345);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

bool HasLine(const Event& e, const std::string& line) {
  for (const std::string& l : HeaderLines(e)) {
    if (l == line) return true;
  }
  return false;
}

class SessionE2E : public BridgeFixture {};

TEST_F(SessionE2E, RunCarriesSessionTunnelAndChannelsAndEndsOnInterrupt) {
  StartStandin({"-global-requests", "2", "-channel-request", "probe@test"});
  Process& program = StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc",
                                   "--devicename", "My phone & co", "--project", "42", "--apikey",
                                   "k-123", "--user", "me@example.com", "--adbpath", kNoAdb});

  // The creation request.
  auto post = WaitEvent("http", kEventTimeout,
                        [](const Event& e) { return e.at("method").as_string() == "POST"; });
  ASSERT_TRUE(post) << program.Stderr();
  EXPECT_EQ(post->at("target").as_string(), "/api/v1/connect/vezavevuveri/android");
  EXPECT_EQ(post->at("body").as_string(),
            R"({"deviceId":"abc","deviceName":"My phone \u0026 co","projectId":"42"})");
  EXPECT_TRUE(HasLine(*post, "Corvane.api-Token: k-123"));
  EXPECT_TRUE(HasLine(*post, "Corvane.user: me@example.com"));
  EXPECT_EQ(CountHeader(*post, "Content-Type"), 1);
  EXPECT_TRUE(HasLine(*post, "Content-Type: application/json"));

  // The WebSocket upgrade.
  auto upgrade = WaitEvent("ws_upgrade", kEventTimeout);
  ASSERT_TRUE(upgrade) << program.Stderr();
  EXPECT_EQ(upgrade->at("target").as_string(), "/api/v1/connect/vezavevuveri/s-1/tunnel");
  EXPECT_TRUE(HasLine(*upgrade, "Host: 127.0.0.1:" + std::to_string(standin_port_)));
  EXPECT_TRUE(HasLine(*upgrade, "Sec-WebSocket-Protocol: revurur-o0.1"));
  EXPECT_TRUE(HasLine(*upgrade, "Content-Type: application/json"));
  EXPECT_TRUE(HasLine(*upgrade, "Corvane.api-Token: k-123"));

  // SSH: the client's version line and its failure replies to global requests,
  // the first of which comes before any channel exists.
  auto version = WaitEvent("ssh_version", kEventTimeout);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->at("version").as_string(), "SSH-revurur-o0.1-client");
  ASSERT_TRUE(WaitEvent("global_request", kEventTimeout,
                        [](const Event& e) { return e.at("n").as_int64() == 2; }));
  for (const Event& e : Events("global_request")) EXPECT_FALSE(e.at("ok").as_bool());

  // A local connection rides a channel (the stand-in echoes it) and its
  // channel request is refused.
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();
  const int fd = ConnectLoopback(*port);
  ASSERT_GE(fd, 0);
  const std::string data = RandomBytes(100000);
  ASSERT_TRUE(SendAll(fd, data));
  EXPECT_EQ(ReceiveExactly(fd, data.size()), data);
  close(fd);
  auto request = WaitEvent("channel_request", kEventTimeout);
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->at("ok").as_bool());

  // Every frame of the client stayed within 1024 payload bytes and was masked.
  auto frames = WaitEvent("ws_frames", kEventTimeout,
                          [](const Event& e) { return e.at("payload_bytes").as_int64() > 100000; });
  ASSERT_TRUE(frames);
  EXPECT_LE(frames->at("max_payload").as_int64(), 1024);
  EXPECT_EQ(frames->at("unmasked").as_int64(), 0);

  // Ctrl+C: the session is deleted with exactly one Content-Type, exit 0.
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  auto del = WaitEvent("http", kEventTimeout,
                       [](const Event& e) { return e.at("method").as_string() == "DELETE"; });
  ASSERT_TRUE(del);
  EXPECT_EQ(del->at("target").as_string(), "/api/v1/connect/vezavevuveri/s-1");
  EXPECT_EQ(CountHeader(*del, "Content-Type"), 1);

  const std::string err = program.Stderr();
  const std::vector<std::string> in_order = {
      "client: bridginglogic: The connection to the service is plain http: it is not encrypted "
      "by TLS and the server is not authenticated",
      "client: bridginglogic: Connecting to " + Base() + "/connect/vezavevuveri/android",
      "client: bridginglogic: Response type is 200 OK",
      "client: bridginglogic: New bridging session is s-1",
      "client: bridginglogic: Session created.",
      "client: bridginglogic: Connecting to: ws://127.0.0.1:" + std::to_string(standin_port_) +
          "/api/v1/connect/vezavevuveri/s-1/tunnel",
      "client: bridginglogic: Handshaking...",
      "client: Fingerprint ",
      "client: bridginglogic: Connected",
      "client: bridginglogic: Starting Android Tunnel",
      "Terminating mobile bridge.",
      "client: bridginglogic: Terminating mobile bridge session.",
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    const size_t found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << err;
    at = found + line.size();
  }
  // With -v each step of the start is timed; the WebSocket's connection is
  // made once, alongside the creation, and upgraded after it.
  const std::vector<std::string> steps = TracedSteps(err);
  EXPECT_TRUE(
      StepsInOrder(steps, {"creation request", "creation answered", "websocket upgraded",
                           "ssh version received", "ssh key exchange reply checked", "ssh new keys",
                           "ssh service accepted", "ssh authenticated", "first local connection"}))
      << err;
  EXPECT_TRUE(StepsInOrder(steps, {"websocket tcp connected", "websocket upgraded"})) << err;
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "websocket tcp connected"), 1) << err;
}

// Creation failures end the program with the error text, no line end, status 2.
TEST_F(SessionE2E, CreationErrorsEndWithStatus2) {
  const struct {
    std::vector<std::string> flags;
    std::string expected_end;
  } cases[] = {
      {{"-create-status", "500", "-create-body", "nope"},
       "client: bridginglogic: Unable to create bridging session at corvane: nope"},
      {{"-create-status", "201", "-create-body", "\"s-9\""},
       "client: bridginglogic: Unable to create bridging session at corvane: \"s-9\""},
      {{"-create-status", "404"},
       "client: bridginglogic: Unable to create bridging session at corvane: "},
      {{"-create-body-json", "{\"id\":\"s-1\"}"},
       "client: bridginglogic: Unable to create bridging session at corvane: {\"id\":\"s-1\"}"},
      // Server text reaches the terminal escaped and cut.
      {{"-create-status", "500", "-create-body", "\x1b]0;title\x07\x1b[2Jgone\r\n"},
       "client: bridginglogic: Unable to create bridging session at corvane: "
       "\\x1b]0;title\\x07\\x1b[2Jgone\\r\\n"},
      {{"-create-status", "500", "-create-body", std::string(600, 'x')},
       "client: bridginglogic: Unable to create bridging session at corvane: " +
           std::string(512, 'x') + "..."},
      // A session id must be one plain path segment of a sane length.
      {{"-create-body-json", "\"../admin\""},
       "client: bridginglogic: Unable to create bridging session at corvane: \"../admin\""},
      {{"-create-body-json", "\"s 1?x=1\""},
       "client: bridginglogic: Unable to create bridging session at corvane: \"s 1?x=1\""},
      {{"-create-body-json", "\"" + std::string(257, 's') + "\""},
       "client: bridginglogic: Unable to create bridging session at corvane: \"" +
           std::string(257, 's') + "\""},
  };
  for (const auto& c : cases) {
    StartStandin(c.flags);
    Process& program =
        StartProgram({"android", "--server-base", Base(), "--device", "abc", "--apikey", "k"});
    const auto exit = program.Wait(kExitTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(2));
    const std::string err = program.Stderr();
    ASSERT_GE(err.size(), c.expected_end.size());
    EXPECT_EQ(err.substr(err.size() - c.expected_end.size()), c.expected_end) << err;
    TearDown();
  }
}

TEST_F(SessionE2E, UnreachableServiceEndsWithTheTransportError) {
  StartStandin({});
  const std::string base = "http://127.0.0.1:1/api/v1";
  Process& program =
      StartProgram({"android", "--server-base", base, "--device", "abc", "--apikey", "k"});
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(2));
  const std::string err = program.Stderr();
  EXPECT_NE(err.find("Post \"" + base + "/connect/vezavevuveri/android\": "), std::string::npos)
      << err;
  EXPECT_NE(err.back(), '\n');
}

constexpr const char* kWaitingForCreation =
    "client: bridginglogic: Waiting for the session being created, to delete it. Press Ctrl+C "
    "again to leave without waiting.";

// An interrupt while the service takes its time over the creation: the run
// waits for the answer, as the service may have made the session already, and
// deletes the session it brings.
TEST_F(SessionE2E, InterruptDuringTheCreationDeletesTheSessionItBrings) {
  StartStandin({"-create-delay", "15s"});
  Process& program = StartProgram({"android", "--server-base", Base(), "--device", "abc",
                                   "--apikey", "k", "--adbpath", kNoAdb});
  ASSERT_TRUE(WaitEvent("create_delayed", kEventTimeout)) << program.Stderr();
  ASSERT_TRUE(program.Signal(SIGINT));
  ASSERT_TRUE(program.WaitForStderr(kWaitingForCreation, kEventTimeout)) << program.Stderr();
  const auto exit = program.Wait(30s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  std::vector<std::string> deleted;
  for (const Event& e : Events("http")) {
    if (e.at("method").as_string() == "DELETE") deleted.emplace_back(e.at("session").as_string());
  }
  EXPECT_EQ(deleted, std::vector<std::string>{"s-1"}) << program.Stderr();
  // No tunnel for a run that is ending.
  EXPECT_TRUE(Events("ws_upgrade").empty());
}

// A second interrupt leaves at once, saying what may be left behind.
TEST_F(SessionE2E, SecondInterruptLeavesWithoutWaitingForTheCreation) {
  StartStandin({"-hang-create"});
  Process& program =
      StartProgram({"android", "--server-base", Base(), "--device", "abc", "--apikey", "k"});
  ASSERT_TRUE(WaitEvent("http", kEventTimeout));
  ASSERT_TRUE(program.Signal(SIGINT));
  ASSERT_TRUE(program.WaitForStderr(kWaitingForCreation, kEventTimeout)) << program.Stderr();
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(2s);
  ASSERT_TRUE(exit) << "still waiting after a second interrupt";
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  EXPECT_NE(program.Stderr().find("Leaving without waiting: the session being created may be left "
                                  "on the service.\n"),
            std::string::npos)
      << program.Stderr();
  for (const Event& e : Events("http")) EXPECT_NE(e.at("method").as_string(), "DELETE");
}

// The key given on the command line is used, but the process list, which
// every local user may read, shows it only as x's once the run has started;
// so does a key given before it to a repeated option.
TEST_F(SessionE2E, ApiKeyLeavesTheProcessList) {
  SKIP_FOR_WINDOWS_PROGRAM("Windows shows a command line to its user and administrators only");
  StartStandin({});
  Process& program =
      StartProgram({"android", "--server-base", Base(), "--device", "abc", "--apikey",
                    "first-key-7", "--apikey=secret-key-42", "--adbpath", kNoAdb});
  auto post = WaitEvent("http", kEventTimeout);
  ASSERT_TRUE(post) << program.Stderr();
  EXPECT_TRUE(HasLine(*post, "Corvane.api-Token: secret-key-42"));
  const std::string cmdline = ProcessArguments(program.Pid());
  EXPECT_EQ(cmdline.find("secret-key-42"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("first-key-7"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find(std::string("--apikey=xxxxxxxxxxxxx") + '\0'), std::string::npos)
      << cmdline;
}

// A deletion that never gets an answer is given up after its bound.
TEST_F(SessionE2E, InterruptWhileDeletionHangsEndsWithinTheBound) {
  StartStandin({"-hang-delete"});
  Process& program = StartProgram({"android", "--server-base", Base(), "--device", "abc",
                                   "--apikey", "k", "--adbpath", kNoAdb});
  ASSERT_TRUE(WaitEvent("ssh_handshake", kEventTimeout)) << program.Stderr();
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit) << "still running after the deletion bound";
  EXPECT_TRUE(exit->ExitedWith(0));
  EXPECT_NE(program.Stderr().find("Unable to terminate bridge session at corvane: "),
            std::string::npos)
      << program.Stderr();
}

// Many connections at once move random data both ways through one tunnel,
// every byte intact (the stand-in echoes each channel).
TEST_F(SessionE2E, ManyConcurrentConnectionsKeepEveryByte) {
  constexpr int kConnections = 200;
  constexpr size_t kBytes = 1 << 20;
  StartStandin({});
  Process& program = StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc",
                                   "--apikey", "k", "--adbpath", kNoAdb});
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();

  std::vector<int> intact(kConnections, 0);
  std::vector<std::thread> readers;
  for (int i = 0; i < kConnections; ++i) {
    readers.emplace_back([&, i] {
      const int fd = ConnectLoopback(*port);
      if (fd < 0) return;
      std::mt19937 gen(static_cast<unsigned>(i));
      std::string data(kBytes, '\0');
      for (char& c : data) c = static_cast<char>(gen());
      // Writing and reading at once: the echo would stall a writer that never reads.
      std::thread writer([fd, &data] { SendAll(fd, data); });
      intact[i] = ReceiveExactly(fd, kBytes) == data;
      writer.join();
      close(fd);
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(std::count(intact.begin(), intact.end(), 1), kConnections) << program.Stderr();
}

// The statistics signal is answered with one line of live tasks and heap bytes.
TEST_F(SessionE2E, StatisticsSignalWritesTasksAndHeap) {
  SKIP_FOR_WINDOWS_PROGRAM("no statistics signal reaches a Windows console program");
  StartStandin({});
  Process& program = StartProgram({"android", "--server-base", Base(), "--device", "abc",
                                   "--apikey", "k", "--adbpath", kNoAdb});
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout));
  // The program subscribes one second after the run starts and says nothing
  // when it does; before that the signal would end it.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(program.Signal(SIGUSR2));
  ASSERT_TRUE(program.WaitForStderr("recieved SIGUSR2, ", kEventTimeout)) << program.Stderr();
  static const std::regex kLine(
      "recieved SIGUSR2, concurrent tasks: ([0-9]+), heap in use: [0-9.]+(B|KB|MB|GB)\n");
  std::smatch m;
  const std::string err = program.Stderr();
  ASSERT_TRUE(std::regex_search(err, m, kLine)) << err;
  EXPECT_GE(std::stoi(m[1]), 5);  // main, loop, tunnel, request drain, proxy loops, ...
}

// A channel the service refuses closes the local connection with the reason logged.
TEST_F(SessionE2E, RefusedChannelClosesTheLocalConnection) {
  StartStandin({"-reject-channels"});
  Process& program = StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc",
                                   "--apikey", "k", "--adbpath", kNoAdb});
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();
  const int fd = ConnectLoopback(*port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReceiveExactly(fd, 1), "");  // closed by the program
  close(fd);
  ASSERT_TRUE(program.WaitForStderr("Stream error: ", kEventTimeout));
  const std::string err = program.Stderr();
  const size_t got = err.find(": conn#1: Got new channel");
  ASSERT_NE(got, std::string::npos) << err;
  EXPECT_NE(err.find(": conn#1: Stream error: ssh: rejected: administratively prohibited "
                     "(channel refused by stand-in)",
                     got),
            std::string::npos)
      << err;
}

// Makes a private CA and a certificate for "localhost" signed by it.
void MakeCertificates(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  const std::string script =
      "set -e; cd '" + d +
      "'; "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=test-ca 2>/dev/null; "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
      "-subj /CN=localhost 2>/dev/null; "
      "printf 'subjectAltName=DNS:localhost\n' > ext.cnf; "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
}

// The tunnel's connection is made while the creation waits for its answer,
// and upgraded on once the session id is there; a creation that fails ends
// the run with its own error, as it would without that connection.
TEST_F(SessionE2E, TunnelConnectionIsMadeDuringTheCreation) {
  StartStandin({"-create-delay", "300ms"});
  Process& program = StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc",
                                   "--apikey", "k", "--adbpath", kNoAdb});
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout))
      << program.Stderr();
  const std::vector<std::string> steps = TracedSteps(program.Stderr());
  // The connect and the request start together, so either may be traced
  // first; what counts is that the connection was made before the answer.
  EXPECT_TRUE(StepsInOrder(steps, {"creation request", "creation answered"})) << program.Stderr();
  EXPECT_TRUE(
      StepsInOrder(steps, {"websocket tcp connected", "creation answered", "websocket upgraded"}))
      << program.Stderr();
  EXPECT_EQ(Events("ws_upgrade").size(), 1u);
  ASSERT_TRUE(program.Signal(SIGINT));
  auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  TearDown();

  StartStandin({"-create-delay", "300ms", "-create-status", "500", "-create-body", "no"});
  Process& failed = StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc",
                                  "--apikey", "k", "--adbpath", kNoAdb});
  exit = failed.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(2)) << failed.Stderr();
  EXPECT_TRUE(StepsInOrder(TracedSteps(failed.Stderr()), {"websocket tcp connected"}))
      << failed.Stderr();
  EXPECT_NE(failed.Stderr().find("Unable to create bridging session at corvane: no"),
            std::string::npos)
      << failed.Stderr();
  EXPECT_TRUE(Events("ws_upgrade").empty());
}

TEST_F(SessionE2E, TlsServiceIsVerifiedAgainstTrustedCertificates) {
  char certs_dir[] = "/tmp/session_e2e_certs.XXXXXX";
  ASSERT_NE(mkdtemp(certs_dir), nullptr);
  const std::filesystem::path certs = certs_dir;
  MakeCertificates(certs);
  StartStandin(
      {"-tls-cert", (certs / "server.pem").string(), "-tls-key", (certs / "server.key").string()});
  const std::string base = "https://localhost:" + std::to_string(standin_port_) + "/api/v1";
  const std::vector<std::string> args = {
      "android", "--server-base", base, "--device", "abc", "--apikey", "k", "--adbpath", kNoAdb};

  // A certificate the machine does not trust is refused.
  Process& refused = StartProgram(args, {{"SSL_CERT_FILE", (certs / "missing.pem").string()}});
  auto exit = refused.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(2)) << refused.Stderr();
  // Without -v the trace stays silent.
  EXPECT_EQ(refused.Stderr().find(" Step "), std::string::npos) << refused.Stderr();

  // Trusted through SSL_CERT_FILE, both the request and the WebSocket go through.
  std::vector<std::string> verbose = args;
  verbose.push_back("-v");
  Process& trusted = StartProgram(verbose, {{"SSL_CERT_FILE", (certs / "ca.pem").string()}});
  ASSERT_TRUE(trusted.WaitForStderr("client: bridginglogic: Connected", kEventTimeout))
      << trusted.Stderr();
  ASSERT_TRUE(trusted.Signal(SIGINT));
  exit = trusted.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << trusted.Stderr();
  EXPECT_EQ(trusted.Stderr().find("not encrypted"), std::string::npos) << trusted.Stderr();
  EXPECT_TRUE(StepsInOrder(TracedSteps(trusted.Stderr()),
                           {"websocket tcp connected", "websocket tls established",
                            "websocket upgraded", "ssh authenticated"}))
      << trusted.Stderr();
  std::filesystem::remove_all(certs);
}

}  // namespace
}  // namespace dz::test
