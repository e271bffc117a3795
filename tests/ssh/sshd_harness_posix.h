#pragma once

// Runs OpenSSH's `sshd -i` as an independent test peer: a throw-away config in a
// temporary directory with its own host keys, one sshd process per connection,
// joined to the test through a socket pair. Needs root (sshd -i refuses
// otherwise); tests skip when not root.
//
// Usage:
//   dz::testing::SshdHarness sshd({"PasswordAuthentication no"});
//   if (!sshd.Usable()) GTEST_SKIP() << sshd.SkipReason();
//   asio::io_context io;
//   std::unique_ptr<dz::Stream> stream = sshd.Connect(io);  // nullptr on failure
//   ... run the client over `stream` on `io` ...
//   sshd.Log() returns what the sshd processes wrote to stderr (with -e).
//   sshd.AuthorizeKey("ssh-ed25519 AAAA...") lets that key log in as any user
//   (root included: sshd's default allows root with a key).
// The destructor ends every sshd it started (by pid, bounded wait) and removes
// the directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "local/socket_stream.h"
#include "support/close_on_exec_posix.h"

namespace dz::testing {

class SshdHarness {
 public:
  static constexpr const char* kSshdPath = "/usr/sbin/sshd";
  static constexpr std::chrono::seconds kExitWait{5};

  // Host key types generated for the server, each with its own HostKey line.
  static std::vector<std::string> HostKeyTypes() {
    return {"ecdsa-256", "ecdsa-384", "ecdsa-521", "rsa", "ed25519"};
  }

  // `extra_config` lines are appended to the base config; later lines do not
  // override earlier ones in sshd, so put options the base sets (e.g.
  // PasswordAuthentication) in `extra_config` only if the base leaves them out.
  explicit SshdHarness(std::vector<std::string> extra_config = {}) {
    if (geteuid() != 0) {
      skip_reason_ = "sshd -i needs root";
      return;
    }
    if (access(kSshdPath, X_OK) != 0) {
      skip_reason_ = "sshd is not installed";
      return;
    }
    char tmpl[] = "/tmp/sshd_harness.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      skip_reason_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    std::filesystem::create_directories("/run/sshd");
    std::ostringstream config;
    for (const std::string& type : HostKeyTypes()) {
      std::string path = dir_ + "/host_" + type;
      std::string kind = type.substr(0, type.find('-'));
      std::string bits = type.find('-') == std::string::npos ? "" : " -b " + type.substr(6);
      if (kind == "rsa") bits = " -b 2048";
      std::string cmd =
          "ssh-keygen -q -t " + kind + bits + " -N '' -f " + path + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) {
        skip_reason_ = "ssh-keygen failed for " + type;
        return;
      }
      config << "HostKey " << path << "\n";
    }
    for (const std::string& line : extra_config) config << line << "\n";
    config << "UsePAM no\n"
           << "StrictModes no\n"
           << "PidFile none\n"
           << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
           << "LogLevel DEBUG1\n"
           << "KexAlgorithms +diffie-hellman-group14-sha1\n"
           << "HostKeyAlgorithms +ssh-rsa\n"
           << "PubkeyAcceptedAlgorithms +ssh-rsa\n"
           << "MACs +hmac-sha1,hmac-sha1-96\n";
    config_path_ = dir_ + "/sshd_config";
    std::ofstream(config_path_) << config.str();
    log_path_ = dir_ + "/sshd.log";
    usable_ = true;
  }

  ~SshdHarness() {
    for (pid_t pid : pids_) Stop(pid);
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  SshdHarness(const SshdHarness&) = delete;
  SshdHarness& operator=(const SshdHarness&) = delete;

  bool Usable() const { return usable_; }
  const std::string& SkipReason() const { return skip_reason_; }
  const std::string& Dir() const { return dir_; }

  // The public key file (OpenSSH text form) of a host key type from HostKeyTypes().
  std::string HostKeyPubPath(const std::string& type) const {
    return dir_ + "/host_" + type + ".pub";
  }

  // Starts one `sshd -i` on a fresh socket pair and returns our end as a Stream
  // on `io`, or nullptr when the process could not be started.
  std::unique_ptr<Stream> Connect(asio::io_context& io) {
    int fds[2];
    if (!usable_ || SocketPairClosedOnExec(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
    int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 0);
      dup2(fds[1], 1);
      if (log_fd >= 0) dup2(log_fd, 2);
      execl(kSshdPath, kSshdPath, "-i", "-e", "-f", config_path_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (log_fd >= 0) close(log_fd);
    if (pid < 0) {
      close(fds[0]);
      return nullptr;
    }
    pids_.push_back(pid);
    asio::local::stream_protocol::socket socket(io);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    return std::make_unique<local::UnixStream>(std::move(socket));
  }

  // Adds a line ("type base64 [comment]") to the authorized keys of every user.
  void AuthorizeKey(const std::string& line) {
    std::ofstream(dir_ + "/authorized_keys", std::ios::app) << line << "\n";
  }

  // What the sshd processes logged so far.
  std::string Log() const {
    std::ifstream in(log_path_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Ends one sshd: SIGTERM, then SIGKILL if it has not exited in time.
  static void Stop(pid_t pid) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  bool usable_ = false;
  std::string skip_reason_;
  std::string dir_;
  std::string config_path_;
  std::string log_path_;
  std::vector<pid_t> pids_;
};

}  // namespace dz::testing
