#pragma once

// Runs the Go SSH test server (tests/ssh/sshpeer) for the client's tests and
// connects to it over loopback TCP.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "local/socket_stream.h"
#include "support/build_paths.h"

namespace dz::ssh::testing {

// One sshpeer process, ended by pid when this goes away.
class SshPeer {
 public:
  static constexpr std::chrono::seconds kStartWait{20};
  static constexpr std::chrono::seconds kExitWait{5};

  explicit SshPeer(std::vector<std::string> args) {
    std::string path = TestGoProgram("sshpeer");
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{path.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    port_ = ReadPort(out[0]);
    close(out[0]);
  }

  ~SshPeer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (waitpid(pid_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  SshPeer(const SshPeer&) = delete;
  SshPeer& operator=(const SshPeer&) = delete;

  // The listening port, or 0 when the server did not start.
  unsigned short Port() const { return port_; }

  // A new TCP connection to the server, or nullptr.
  std::unique_ptr<Stream> Connect(asio::io_context& io) const {
    asio::ip::tcp::socket socket(io);
    error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port_}, ec);
    if (ec) return nullptr;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    return std::make_unique<local::TcpStream>(std::move(socket));
  }

 private:
  // Reads the first line of the server's output within kStartWait.
  static unsigned short ReadPort(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buffer[64];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return 0;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return static_cast<unsigned short>(std::stoi(line));
  }

  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace dz::ssh::testing
