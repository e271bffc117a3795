#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/close_on_exec_posix.h"

// Not atomic: a program that another thread starts between the call and the
// mark still inherits the descriptor.

namespace dz::testing {
namespace {

void MarkClosedOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

int PipeClosedOnExec(int fds[2]) {
  const int result = ::pipe(fds);
  if (result == 0) {
    MarkClosedOnExec(fds[0]);
    MarkClosedOnExec(fds[1]);
  }
  return result;
}

int SocketClosedOnExec(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type, protocol);
  if (fd >= 0) MarkClosedOnExec(fd);
  return fd;
}

int SocketPairClosedOnExec(int domain, int type, int protocol, int fds[2]) {
  const int result = ::socketpair(domain, type, protocol, fds);
  if (result == 0) {
    MarkClosedOnExec(fds[0]);
    MarkClosedOnExec(fds[1]);
  }
  return result;
}

}  // namespace dz::testing
