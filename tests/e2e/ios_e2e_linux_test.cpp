// The ios and iosrestore commands on the real usbmux paths. Each test re-runs
// itself inside private mount and pid namespaces with a fresh tmpfs on
// /var/run, so the machine's /var/run is never touched and every process the
// scenario starts ends with it.

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "bridge_fixture.h"
#include "support/build_paths.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kScenarioTimeout = 120s;
constexpr auto kEventTimeout = 20s;
constexpr auto kToolTimeout = 20s;
constexpr const char* kUnsharePath = "/usr/bin/unshare";
constexpr const char* kSetprivPath = "/usr/bin/setpriv";
constexpr const char* kIdeviceIdPath = "/usr/bin/idevice_id";
// Set in the re-run's environment to the mount namespace it was started from.
constexpr const char* kOuterNamespaceVar = "DZ_IOS_E2E_OUTER_MNT_NS";
constexpr const char* kSocket = "/var/run/usbmuxd";
constexpr const char* kBackup = "/var/run/usbmuxd.orig";
constexpr mode_t kOpenToAll = 0777;
constexpr const char* kNobody = "65534";

const char* const kAdvice =
    "<time> If you are sure there is no mobile bridge running, you can restore the iOS subsystem "
    "manually by executing the following commands in the shell:\n"
    "\n"
    "sudo launchctl unload /Library/Apple/System/Library/LaunchDaemons/com.apple.usbmuxd.plist\n"
    "sudo launchctl load /Library/Apple/System/Library/LaunchDaemons/com.apple.usbmuxd.plist\n"
    "\n";
const char* const kNoBackupLine =
    "<time> usbmuxd socket backup at /var/run/usbmuxd.orig does not exist. Cannot restore.\n";

std::string MountNamespace() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/ns/mnt", ec).string();
}

// True in the re-run, once it is sure to be in a namespace of its own.
bool InScenario() {
  const char* outer = std::getenv(kOuterNamespaceVar);
  return outer != nullptr && *outer != '\0' && MountNamespace() != outer;
}

// Log lines with the date and time replaced by "<time>", so texts compare exactly.
std::string WithoutTimes(const std::string& text) {
  static const std::regex kStamp("(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  return std::regex_replace(text, kStamp, "$1<time> ");
}

// Leaves a socket file at `path` with nobody listening, as a stale daemon socket.
// A socket bound at `path` that listens; -1 on failure.
int ListenAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The socket file that a listener that has gone leaves.
void MakeSocketFile(const std::string& path) {
  const int fd = ListenAt(path);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class IosE2E : public BridgeFixture {
 protected:
  void SetUp() override {
    SKIP_FOR_WINDOWS_PROGRAM("no usbmux socket there, and the scenario needs Linux namespaces");
  }

  // In the outer run: re-runs this test in the namespaces and reports its
  // outcome; returns false. In the re-run: mounts the private /var/run and
  // returns true, and the test body goes on with the scenario.
  bool EnterScenario() {
    if (InScenario()) {
      EXPECT_EQ(mount("tmpfs", "/var/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
      return !testing::Test::HasFailure();
    }
    RerunInNamespaces();
    return false;
  }

  // Runs this test again as a child inside the namespaces and checks that it passed.
  void RerunInNamespaces() {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root for private mount namespaces";
    }
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    auto started = Process::Start(
        {.program = kUnsharePath,
         .args = {"--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
                  fs::read_symlink("/proc/self/exe").string(), filter},
         .setenv = {{kOuterNamespaceVar, MountNamespace()}},
         .err = Capture::kInherit});
    EXPECT_TRUE(started) << started.error().Text();
    if (!started) return;
    const auto exit = (*started)->Wait(kScenarioTimeout);
    const std::string report = (*started)->Stdout();
    EXPECT_TRUE(exit && exit->ExitedWith(0) &&
                report.find("[  PASSED  ] 1 test") != std::string::npos)
        << report;
  }

  // Runs the program to its end with `args`.
  std::pair<std::optional<ExitInfo>, std::string> RunProgram(std::vector<std::string> args) {
    Process& program = StartProgram(std::move(args));
    auto exit = program.Wait(kExitTimeout);
    return {exit, program.Stderr()};
  }

  // idevice_id -l on the default socket path; its output, or nothing on failure.
  std::optional<std::string> ListDevices() {
    auto tool = Process::Start(
        {.program = kIdeviceIdPath, .args = {"-l"}, .unsetenv = {"USBMUXD_SOCKET_ADDRESS"}});
    if (!tool) return std::nullopt;
    const auto exit = (*tool)->Wait(kToolTimeout);
    if (!exit || !exit->ExitedWith(0)) return std::nullopt;
    return (*tool)->Stdout();
  }

  // Starts a simulated usbmux daemon on `path` with one device `udid`.
  std::unique_ptr<Process> StartDaemon(const std::string& path, const std::string& udid) {
    auto daemon = Process::Start({.program = TestGoProgram("fakeusbmuxd"),
                                  .args = {"-listen", "unix:" + path, "-udid", udid},
                                  .err = Capture::kInherit});
    EXPECT_TRUE(daemon) << daemon.error().Text();
    if (!daemon) return nullptr;
    EXPECT_EQ((*daemon)->ReadStdoutLine(kStartTimeout), "READY");
    return std::move(*daemon);
  }

  std::vector<std::string> IosArgs() {
    return {"ios", "-v", "--server-base", Base(), "--device", "abc", "--apikey", "k"};
  }

  ~IosE2E() override {
    if (daemon_ >= 0) close(daemon_);
  }

  // Puts a socket at the usbmux path that listens for the rest of the test,
  // as the daemon's, and returns its inode.
  ino_t MakeDaemonSocket() {
    daemon_ = ListenAt(kSocket);
    EXPECT_GE(daemon_, 0);
    struct stat st {};
    EXPECT_EQ(lstat(kSocket, &st), 0);
    return st.st_ino;
  }

  // Starts an ios run and waits until it serves the usbmux socket.
  Process& StartServing() {
    Process& program = StartProgram(IosArgs());
    EXPECT_TRUE(program.WaitForStderr("Listening on /var/run/usbmuxd", kEventTimeout))
        << program.Stderr();
    return program;
  }

  // The daemon's socket (inode `daemon`) is back in place, and no backup is left.
  void ExpectDaemonSocketBack(ino_t daemon) {
    struct stat after {};
    ASSERT_EQ(lstat(kSocket, &after), 0);
    EXPECT_EQ(after.st_ino, daemon) << "the daemon's socket is back";
    EXPECT_FALSE(Exists(kBackup));
  }

  int daemon_ = -1;
};

TEST_F(IosE2E, RestoreInEachStateOfTheTwoPaths) {
  if (!EnterScenario()) return;
  const struct {
    bool socket, backup;
    std::string expected;
  } cases[] = {
      {false, false, std::string(kNoBackupLine) + kAdvice},
      {true, false,
       std::string(kNoBackupLine) +
           "<time> However, there is a socket at /var/run/usbmuxd. Maybe, everything is fine "
           "(nothing to do) or there is an iOS vezavevuveri running on your machine.\n" +
           kAdvice},
      {false, true,
       "<time> Deleting /var/run/usbmuxd\n"
       "<time> Renaming /var/run/usbmuxd.orig to /var/run/usbmuxd\n"},
      {true, true,
       "<time> Deleting /var/run/usbmuxd\n"
       "<time> Renaming /var/run/usbmuxd.orig to /var/run/usbmuxd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "socket " << c.socket << ", backup " << c.backup);
    fs::remove(kSocket);
    fs::remove(kBackup);
    if (c.socket) MakeSocketFile(kSocket);
    if (c.backup) MakeSocketFile(kBackup);
    struct stat backup_before {};
    lstat(kBackup, &backup_before);

    const auto [exit, err] = RunProgram({"iosrestore", "ignored", "--extra"});
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(0));
    EXPECT_EQ(WithoutTimes(err), c.expected);

    // Without a backup nothing changes; with one, it is the socket afterwards.
    EXPECT_FALSE(Exists(kBackup));
    EXPECT_EQ(IsSocket(kSocket), c.socket || c.backup);
    if (c.backup) {
      struct stat socket_after {};
      lstat(kSocket, &socket_after);
      EXPECT_EQ(socket_after.st_ino, backup_before.st_ino);
    }
  }
}

TEST_F(IosE2E, BackupRefusalsEndTheRunWithStatus1) {
  if (!EnterScenario()) return;
  const std::string base = "http://127.0.0.1:1/api/v1";
  const std::vector<std::string> args = {"ios", "--server-base", base, "--device",
                                         "abc", "--apikey",      "k"};
  const struct {
    bool socket, backup, as_nobody;
    std::string expected;
  } cases[] = {
      {false, false, false,
       "<time> usbmux socket at /var/run/usbmuxd does not exist. Sure you are on a Mac? If yes, "
       "try 'sudo dazezar-uzazudovorod iosrestore'\n"},
      {true, true, false,
       "<time> usbmux socket backup at /var/run/usbmuxd.orig does already exist. Sure that "
       "reriziviv is not already running? If it is not, try 'sudo dazezar-uzazudovorod "
       "iosrestore'.\n"},
      {true, false, true,
       "<time> 'dazezar-uzazudovorod ios' must be run as root. Try running 'sudo "
       "dazezar-uzazudovorod ios ...'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove(kSocket);
    fs::remove(kBackup);
    if (c.socket) MakeSocketFile(kSocket);
    if (c.backup) MakeSocketFile(kBackup);
    std::vector<std::string> command = args;
    if (c.as_nobody) {
      // Without root rights the rename in /var/run is refused.
      command.insert(command.begin(),
                     {"--reuid", kNobody, "--regid", kNobody, "--clear-groups", TestProgramPath()});
    }
    auto started = Process::Start(
        {.program = c.as_nobody ? std::string(kSetprivPath) : TestProgramPath(), .args = command});
    ASSERT_TRUE(started) << started.error().Text();
    const auto exit = (*started)->Wait(kExitTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(1));
    EXPECT_EQ(WithoutTimes((*started)->Stderr()), c.expected);
    // Nothing was moved.
    EXPECT_EQ(IsSocket(kSocket), c.socket);
    EXPECT_EQ(IsSocket(kBackup), c.backup);
  }
}

TEST_F(IosE2E, RunServesTheRemoteDeviceAndPutsTheDaemonBack) {
  if (!EnterScenario()) return;
  auto system_daemon = StartDaemon(kSocket, "SYSTEM-DAEMON");
  ASSERT_TRUE(system_daemon);
  char dir[] = "/tmp/ios_e2e.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string remote_path = std::string(dir) + "/remote";
  auto remote_device = StartDaemon(remote_path, "REMOTE-DEVICE");
  ASSERT_TRUE(remote_device);
  StartStandin({"-target-ios", "unix:" + remote_path});
  ASSERT_EQ(ListDevices(), "SYSTEM-DAEMON\n");

  Process& program = StartProgram(IosArgs());
  ASSERT_TRUE(program.WaitForStderr("Listening on /var/run/usbmuxd", kEventTimeout))
      << program.Stderr();
  // The daemon's socket waits aside; the program's own is open to every user.
  struct stat st {};
  ASSERT_EQ(lstat(kSocket, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, kOpenToAll);
  EXPECT_TRUE(IsSocket(kBackup));

  // The program asked the remote side itself and says which device is there.
  EXPECT_TRUE(program.WaitForStderr(
      "client: bridginglogic: Device ready: REMOTE-DEVICE on /var/run/usbmuxd", kEventTimeout))
      << program.Stderr();
  EXPECT_EQ(ListDevices(), "REMOTE-DEVICE\n") << program.Stderr();
  auto channel = WaitEvent("channel_open", kEventTimeout);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->at("type").as_string(), "revivod-eduziri");
  EXPECT_TRUE(channel->at("accepted").as_bool());

  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  EXPECT_FALSE(Exists(kBackup));
  EXPECT_EQ(ListDevices(), "SYSTEM-DAEMON\n");
  ASSERT_TRUE(WaitEvent("http", kEventTimeout,
                        [](const Event& e) { return e.at("method").as_string() == "DELETE"; }));

  const std::string err = WithoutTimes(program.Stderr());
  const std::vector<std::string> in_order = {
      "client: bridginglogic: Starting iOS Tunnel",
      "client: bridginglogic: Tools already connected to the usbmux socket (Xcode, Finder, "
      "Safari) see the remote device only after a restart, and again after the run ends\n",
      ": proxy#1:",
      "conn#1: Open",
      "<time> Terminating mobile bridge.\n",
      "client: bridginglogic: Terminating mobile bridge session.",
      "<time> Deleting /var/run/usbmuxd\n<time> Renaming /var/run/usbmuxd.orig to "
      "/var/run/usbmuxd\n",
  };
  size_t at = 0;
  for (const std::string& part : in_order) {
    const size_t found = err.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << err;
    at = found + part.size();
  }
  fs::remove_all(dir);
}

TEST_F(IosE2E, HangupAndQuitEndTheRunLikeAnInterrupt) {
  if (!EnterScenario()) return;
  for (const int signal : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove_all(kSocket);
    fs::remove(kBackup);
    MakeSocketFile(kSocket);
    struct stat daemon_socket {};
    ASSERT_EQ(lstat(kSocket, &daemon_socket), 0);
    StartStandin({});
    Process& program = StartProgram(IosArgs());
    ASSERT_TRUE(program.WaitForStderr("Listening on /var/run/usbmuxd", kEventTimeout))
        << program.Stderr();
    ASSERT_TRUE(program.Signal(signal));
    const auto exit = program.Wait(kExitTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
    EXPECT_FALSE(Exists(kBackup));
    struct stat after {};
    ASSERT_EQ(lstat(kSocket, &after), 0);
    EXPECT_EQ(after.st_ino, daemon_socket.st_ino) << "the daemon's socket is back";
    EXPECT_TRUE(WaitEvent("http", kEventTimeout,
                          [](const Event& e) { return e.at("method").as_string() == "DELETE"; }));
    TearDown();
  }
}

// A run killed outright (SIGKILL, a crash) leaves its socket and the daemon's
// backup. While it lives, another run refuses as ever; once it has gone, the
// next run puts the backup back by itself and serves.
TEST_F(IosE2E, ARunAfterAKilledOnePutsItsBackupBack) {
  if (!EnterScenario()) return;
  const ino_t daemon = MakeDaemonSocket();
  StartStandin({});
  Process& killed = StartServing();

  auto second = Process::Start({.program = TestProgramPath(), .args = IosArgs()});
  ASSERT_TRUE(second) << second.error().Text();
  auto exit = (*second)->Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(1));
  EXPECT_NE((*second)->Stderr().find("usbmux socket backup at /var/run/usbmuxd.orig does already "
                                     "exist. Sure that reriziviv is not already running?"),
            std::string::npos)
      << (*second)->Stderr();

  ASSERT_TRUE(killed.Signal(SIGKILL));
  ASSERT_TRUE(killed.Wait(kExitTimeout));
  ASSERT_TRUE(Exists(kBackup));

  Process& next = StartServing();
  EXPECT_NE(WithoutTimes(next.Stderr())
                .find("<time> Put the usbmux socket backup at /var/run/usbmuxd.orig back in "
                      "place: the run that made it has ended.\n"),
            std::string::npos)
      << next.Stderr();
  ASSERT_TRUE(next.Signal(SIGINT));
  exit = next.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << next.Stderr();
  ExpectDaemonSocketBack(daemon);
  EXPECT_FALSE(Exists(std::string(kBackup) + ".lock"));
}

// `ios ... 2>&1 | tee log`, then Ctrl+C: tee ends too, and the shutdown's log
// lines go into a pipe without a reader. The shutdown still deletes the
// session and puts the daemon's socket back.
TEST_F(IosE2E, ShutdownGoesOnWhenTheLogsReaderHasGone) {
  if (!EnterScenario()) return;
  const ino_t daemon = MakeDaemonSocket();
  StartStandin({});
  Process& program = StartServing();
  program.StopReadingOutput();
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << "signal " << exit->signal;
  EXPECT_TRUE(WaitEvent("http", kEventTimeout,
                        [](const Event& e) { return e.at("method").as_string() == "DELETE"; }));
  ExpectDaemonSocketBack(daemon);
}

// A run that fails before moving the socket leaves alone what another run moved.
TEST_F(IosE2E, AFailedStartLeavesAnotherRunsBackupAlone) {
  if (!EnterScenario()) return;
  MakeSocketFile(kSocket);
  MakeSocketFile(kBackup);
  struct stat socket_before {};
  struct stat backup_before {};
  ASSERT_EQ(lstat(kSocket, &socket_before), 0);
  ASSERT_EQ(lstat(kBackup, &backup_before), 0);
  const auto [exit, err] =
      RunProgram({"ios", "--server-base", "http://[::1", "--device", "abc", "--apikey", "k"});
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(2)) << err;
  EXPECT_EQ(err.find("Renaming"), std::string::npos) << err;
  struct stat socket_after {};
  struct stat backup_after {};
  ASSERT_EQ(lstat(kSocket, &socket_after), 0);
  ASSERT_EQ(lstat(kBackup, &backup_after), 0);
  EXPECT_EQ(socket_after.st_ino, socket_before.st_ino);
  EXPECT_EQ(backup_after.st_ino, backup_before.st_ino);
}

// A restore that fails at shutdown ends the run with its error, status 1.
TEST_F(IosE2E, FailedRestoreAtShutdownEndsWithStatus1) {
  if (!EnterScenario()) return;
  const struct {
    const char* name;
    void (*spoil)();  // done while the run serves the socket
    std::string expected_end;
  } cases[] = {
      {"backup removed", [] { fs::remove(kBackup); },
       std::string(kNoBackupLine) + kAdvice +
           "<time> Unable to restore usbmux socketDoing nothing.\n"},
      {"socket path taken by a directory",
       [] {
         fs::remove(kSocket);
         fs::create_directory(kSocket);
         std::ofstream(std::string(kSocket) + "/keep") << "x";
       },
       "<time> Deleting /var/run/usbmuxd\n"
       "<time> Renaming /var/run/usbmuxd.orig to /var/run/usbmuxd\n"
       "<time> Unable to restore usbmux socketrename /var/run/usbmuxd.orig /var/run/usbmuxd: Is "
       "a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(kSocket);
    fs::remove(kBackup);
    MakeSocketFile(kSocket);
    StartStandin({});
    Process& program = StartProgram(IosArgs());
    ASSERT_TRUE(program.WaitForStderr("Listening on /var/run/usbmuxd", kEventTimeout))
        << program.Stderr();
    c.spoil();
    ASSERT_TRUE(program.Signal(SIGINT));
    const auto exit = program.Wait(kExitTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(1));
    const std::string err = WithoutTimes(program.Stderr());
    ASSERT_GE(err.size(), c.expected_end.size()) << err;
    EXPECT_EQ(err.substr(err.size() - c.expected_end.size()), c.expected_end) << err;
    TearDown();
  }
}

// A run that gives up on a service that stays down ends as an interrupt does:
// session deleted, the system's socket back in place, but status 1.
TEST_F(IosE2E, GivingUpPutsTheDaemonBack) {
  if (!EnterScenario()) return;
  auto system_daemon = StartDaemon(kSocket, "SYSTEM-DAEMON");
  ASSERT_TRUE(system_daemon);
  StartStandin({});
  std::vector<std::string> args = IosArgs();
  args.insert(args.end(), {"--max-retry-count", "2"});
  Process& program = StartProgram(args);
  ASSERT_TRUE(program.WaitForStderr("Listening on /var/run/usbmuxd", kEventTimeout))
      << program.Stderr();
  ASSERT_TRUE(Control("refuse-tunnels"));
  ASSERT_TRUE(Control("drop"));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(1)) << program.Stderr();
  EXPECT_NE(program.Stderr().find("client: bridginglogic: Giving up after 2 attempts: "),
            std::string::npos)
      << program.Stderr();
  EXPECT_FALSE(Exists(kBackup));
  EXPECT_EQ(ListDevices(), "SYSTEM-DAEMON\n");
  ASSERT_TRUE(WaitEvent("http", kEventTimeout,
                        [](const Event& e) { return e.at("method").as_string() == "DELETE"; }));
}

}  // namespace
}  // namespace dz::test
