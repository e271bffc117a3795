#include "bridge_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "support/build_paths.h"
#include "support/close_on_exec_posix.h"

namespace dz::test {
namespace {

// Limits each single send or receive, not a whole transfer: every recv that brings bytes starts a
// new wait.
constexpr int kSocketTimeoutSeconds = 10;
constexpr auto kPollStep = std::chrono::milliseconds(20);

}  // namespace

// Either pointer is null when a test stopped early or never started that process. The program goes
// first, so the server is still there until it has ended.
void BridgeFixture::TearDown() {
  if (program_) {
    program_->Signal(SIGKILL);
    program_->Wait(kExitTimeout);
  }
  if (standin_) {
    standin_->Signal(SIGTERM);
    standin_->Wait(kExitTimeout);
  }
}

// A failed ASSERT leaves only this function, so the calling test continues unless it checks for
// the failure itself.
void BridgeFixture::StartStandin(std::vector<std::string> flags,
                                 std::vector<std::pair<std::string, std::string>> env) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite, test name and pid keep parallel runs apart. TearDown leaves the directory behind, so a
  // reused pid could meet an old record whose events would be counted; hence the removal before
  // creating it.
  dir_ = std::filesystem::path(::testing::TempDir()) /
         (std::string("bridge_") + info->test_suite_name() + "_" + info->name() + "_" +
          std::to_string(getpid()));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  record_ = dir_ / "record.jsonl";
  flags.insert(flags.begin(), {"-record", record_.string()});
  auto started = Process::Start({.program = TestGoProgram("standin"),
                                 .args = std::move(flags),
                                 .setenv = std::move(env),
                                 .err = Capture::kInherit});
  ASSERT_TRUE(started) << started.error().Text();
  standin_ = std::move(*started);
  const auto ready = standin_->ReadStdoutLine(kStartTimeout);
  ASSERT_TRUE(ready && ready->rfind("PORT ", 0) == 0) << "stand-in did not start";
  // "PORT 40123" loses its five-character prefix and gives 40123.
  standin_port_ = std::stoi(ready->substr(5));
}

std::string BridgeFixture::Base(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(standin_port_) + "/api/v1";
}

std::string WindowsProgram() {
  // An unset and an empty variable both give "", so callers need only test empty().
  const char* program = std::getenv("DZ_TEST_WINDOWS_PROGRAM");
  return program ? program : "";
}

// The Windows build takes precedence: when it is set, program_wrapper_ is ignored.
Process& BridgeFixture::StartProgram(std::vector<std::string> args,
                                     std::vector<std::pair<std::string, std::string>> env) {
  std::string program = TestProgramPath();
  if (const std::string windows = WindowsProgram(); !windows.empty()) {
    // There the adb path comes before every other check: a test that does not
    // care gets an existing .exe, so that it sees what it sees on Linux.
    const auto command = std::find_if(args.begin(), args.end(), [](const std::string& a) {
      return a == "android" || a == "ios";
    });
    if (command != args.end() && std::find(args.begin(), args.end(), "--adbpath") == args.end()) {
      // The option goes right behind the subcommand: {"android", "-v"} becomes {"android",
      // "--adbpath", W, "-v"}. Without a subcommand nothing is added.
      args.insert(command + 1, {"--adbpath", windows});
    }
    // wine-run.sh execs Wine, so the pid the test signals is the program's:
    // SIGINT reaches its console handler as Ctrl+C.
    args.insert(args.begin(), windows);
    program = TestSourceDir() + "/windows/wine-run.sh";
  } else if (!program_wrapper_.empty()) {
    // Each insert prepends, so the order matters: with wrapper {w, x} and args {a}, the program
    // path P gives {P, a}, then {x, P, a}, and w becomes the executable.
    args.insert(args.begin(), program);
    args.insert(args.begin(), program_wrapper_.begin() + 1, program_wrapper_.end());
    program = program_wrapper_.front();
  }
  return Launch(std::move(program), std::move(args), std::move(env));
}

// With sh -c, the first argument after the script becomes $0, here the program, and the rest "$@",
// whose quoting keeps arguments with spaces whole. This path uses neither the wrapper nor the
// Windows build.
Process& BridgeFixture::StartProgramWithFileLimit(
    int max_files, std::vector<std::string> args,
    std::vector<std::pair<std::string, std::string>> env) {
  // The shell's ulimit sets both limits; exec keeps the pid the test ends.
  args.insert(args.begin(),
              {"-c", "ulimit -n " + std::to_string(max_files) + " && exec \"$0\" \"$@\"",
               TestProgramPath()});
  return Launch("/bin/sh", std::move(args), std::move(env));
}

bool BridgeFixture::Control(const std::string& action) {
  const int fd = ConnectLoopback(standin_port_);
  if (fd < 0) return false;
  const std::string request = "POST /standin/" + action + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              "Content-Length: 0\r\nConnection: close\r\n\r\n";
  const bool sent = SendAll(fd, request);
  // "HTTP/1.1 200" is exactly 12 characters; the rest of the answer is dropped. A failed send or a
  // short answer also compares unequal and yields false.
  const std::string answer = sent ? ReceiveExactly(fd, 12) : "";
  close(fd);
  return answer == "HTTP/1.1 200";
}

Process& BridgeFixture::Launch(std::string program, std::vector<std::string> args,
                               std::vector<std::pair<std::string, std::string>> env) {
  // The program must not reach out through a proxy of the test machine.
  auto started = Process::Start({.program = std::move(program),
                                 .args = std::move(args),
                                 .setenv = std::move(env),
                                 .unsetenv = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy",
                                              "https_proxy", "ALL_PROXY", "all_proxy"}});
  EXPECT_TRUE(started) << started.error().Text();
  // Replacing program_ destroys the previous Process, so a reference returned by an earlier start
  // dangles after this.
  program_ = std::move(*started);
  return *program_;
}

std::vector<Event> BridgeFixture::Events(const std::string& name) const {
  std::vector<Event> events;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(line, ec);
    if (ec || !value.is_object()) continue;
    const auto* event = value.as_object().if_contains("event");
    if (event && event->is_string() && event->as_string() == name) {
      events.push_back(value.as_object());
    }
  }
  return events;
}

// Events recorded before the call count too, and the earliest match is returned, so waiting for a
// second occurrence needs a `match` that tells it apart. The record is read at least once, even
// with a zero timeout.
std::optional<Event> BridgeFixture::WaitEvent(
    const std::string& name, std::chrono::milliseconds timeout,
    const std::function<bool(const Event&)>& match) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const Event& e : Events(name)) {
      if (!match || match(e)) return e;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

std::optional<int> BridgeFixture::ProxyPort(std::chrono::milliseconds timeout) {
  // The port is named before the listener opens: wait for the line after it.
  if (!program_->WaitForStderr("=>127.0.0.1:: Listening", timeout)) return std::nullopt;
  static const std::regex kStarting("Starting proxy 127\\.0\\.0\\.1:([0-9]+)=>");
  std::smatch m;
  const std::string err = program_->Stderr();
  if (!std::regex_search(err, m, kStarting)) return std::nullopt;
  return std::stoi(m[1]);
}

std::vector<std::string> HeaderLines(const Event& event) {
  std::vector<std::string> lines;
  if (const auto* headers = event.if_contains("headers"); headers && headers->is_array()) {
    for (const auto& h : headers->as_array()) lines.emplace_back(h.as_string());
  }
  return lines;
}

int CountHeader(const Event& event, const std::string& name) {
  int count = 0;
  for (const std::string& line : HeaderLines(event)) {
    // The colon keeps "Host" from counting "Host-Id: 1"; repeated headers count once per line.
    if (line.rfind(name + ":", 0) == 0) ++count;
  }
  return count;
}

std::vector<std::string> TracedSteps(const std::string& log) {
  // The name match is greedy, so "Step wait after reply after 12ms" yields "wait after reply". The
  // newline leaves out a last line still being written.
  const std::regex step("bridginglogic: Step ([a-z ]+) after [0-9.]+(ms|s)\n");
  std::vector<std::string> steps;
  for (std::sregex_iterator it(log.begin(), log.end(), step), end; it != end; ++it) {
    steps.push_back((*it)[1].str());
  }
  return steps;
}

bool StepsInOrder(const std::vector<std::string>& steps, const std::vector<std::string>& names) {
  auto at = steps.begin();
  for (const std::string& name : names) {
    at = std::find(at, steps.end(), name);
    if (at == steps.end()) return false;
    // Moving past the match makes a repeated name need its own occurrence: steps {a, b} satisfy
    // {a, b} but not {a, a}.
    ++at;
  }
  return true;
}

// The caller owns the returned descriptor and must close it.
int ConnectLoopback(int port) {
  const int fd = ::dz::testing::SocketClosedOnExec(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval limit{kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Set before connecting because on Linux the send timeout bounds connect as well.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process. A partial send resumes at `done`.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReceiveExactly(int fd, size_t size) {
  std::string out;
  char buf[16384];
  while (out.size() < size) {
    // Capping at the remaining size leaves later bytes in the socket: for 20000, a full first read
    // of 16384 is followed by one of at most 3616. Close, error and timeout all end the loop with
    // what has arrived.
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, size - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace dz::test
