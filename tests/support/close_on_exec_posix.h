#pragma once

// Pipes and sockets of a test that no program it starts may inherit: a child
// holding a pipe's write end open would keep the test from ever seeing its end.
// Linux makes them so in one call (close_on_exec_linux.cpp); macOS has no
// pipe2 or SOCK_CLOEXEC and marks them right after (close_on_exec_macos.cpp).
// Each returns what the call it stands for returns.

namespace dz::testing {

int PipeClosedOnExec(int fds[2]);
int SocketClosedOnExec(int domain, int type, int protocol);
int SocketPairClosedOnExec(int domain, int type, int protocol, int fds[2]);

}  // namespace dz::testing
