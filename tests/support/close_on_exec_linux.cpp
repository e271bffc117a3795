#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/close_on_exec_posix.h"

namespace dz::testing {

int PipeClosedOnExec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

int SocketClosedOnExec(int domain, int type, int protocol) {
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int SocketPairClosedOnExec(int domain, int type, int protocol, int fds[2]) {
  return ::socketpair(domain, type | SOCK_CLOEXEC, protocol, fds);
}

}  // namespace dz::testing
