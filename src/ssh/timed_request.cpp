#include "ssh/timed_request.h"

#include "ssh/messages.h"

namespace dz::ssh {
namespace {

// The name of OpenSSH's own keepalive; a server that does not know it answers
// with failure all the same.
constexpr char kTimedRequestName[] = "keepalive@openssh.com";

}  // namespace

Bytes TimedRequest() {
  Bytes payload;
  WireWriter w(payload);
  w.Byte(SSH_MSG_GLOBAL_REQUEST);
  w.String(kTimedRequestName);
  w.Bool(true);
  return payload;
}

}  // namespace dz::ssh
