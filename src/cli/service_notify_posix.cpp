#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/format.h"
#include "cli/pid_file.h"
#include "cli/service_notify.h"

namespace dz::cli {

Status ServiceNotifier::Send(std::string_view message) const {
  if (!Enabled()) return Ok();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A name in the abstract namespace is written with '@' for its leading NUL
  // byte and has no terminating one: its length is exactly its bytes.
  const bool abstract = address_[0] == '@';
  if (!abstract && address_[0] != '/') {
    return MakeError("%s %q: neither a path nor an abstract name", kNotifySocketVariable, address_);
  }
  const std::size_t room = sizeof(address.sun_path) - (abstract ? 0 : 1);
  if (address_.size() > room) {
    return MakeError("%s %q: too long for a socket address", kNotifySocketVariable, address_);
  }
  std::memcpy(address.sun_path, address_.data(), address_.size());
  if (abstract) address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() +
                                             (abstract ? 0 : 1));

  // SOCK_CLOEXEC is not everywhere (macOS); set just after is enough, as
  // children get only the descriptors handed to them (local/process.h).
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) return MakeError("notify socket: %s", SystemErrorText(errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), length);
  const int send_errno = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(message.size())) {
    return MakeError("notifying %q: %s", address_, SystemErrorText(send_errno));
  }
  return Ok();
}

}  // namespace dz::cli
