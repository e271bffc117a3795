#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace dz::testing {

// A datagram socket standing in for the service manager's.
class ManagerSocket {
 public:
  // `address` as NOTIFY_SOCKET names it: a path or "@name".
  explicit ManagerSocket(const std::string& address) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::memcpy(sun.sun_path, address.data(), address.size());
    const bool abstract = address[0] == '@';
    if (abstract) sun.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                               (abstract ? 0 : 1));
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&sun), length) == 0;
  }
  ~ManagerSocket() { ::close(fd_); }

  bool Bound() const { return bound_; }

  // The next datagram, or "" when none comes within a second.
  std::string Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return "";
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace dz::testing
