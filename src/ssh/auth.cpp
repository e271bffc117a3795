#include "ssh/auth.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "ssh/messages.h"
#include "ssh/wire.h"

namespace dz::ssh {

namespace {

constexpr char kUserAuthService[] = "ssh-userauth";
constexpr char kConnectionService[] = "ssh-connection";
constexpr char kMethodNone[] = "none";
constexpr char kMethodPassword[] = "password";

// The server's answer to one authentication request.
struct AuthReply {
  bool success = false;
  // Empty when the answer brought no list; Authenticate then keeps the one it had.
  std::vector<std::string> can_continue;
};

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string JoinMethods(const std::vector<std::string>& methods) {
  // Gives "[none password]" for two methods and "[]" for an empty list.
  std::string out = "[";
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) out += ' ';
    out += methods[i];
  }
  return out + "]";
}

Bytes ServiceRequest() {
  Bytes request;
  WireWriter w(request);
  w.Byte(SSH_MSG_SERVICE_REQUEST);
  w.String(kUserAuthService);
  return request;
}

asio::awaitable<Status> ReadServiceAccept(Transport& transport) {
  for (;;) {
    Result<Bytes> reply = co_await transport.ReadPacket();
    if (!reply) co_return reply.error();
    if (reply->empty()) co_return Error("ssh: empty message");
    std::uint8_t type = (*reply)[0];
    // Extension negotiation and banners may come first; we use neither.
    if (type == SSH_MSG_EXT_INFO || type == SSH_MSG_USERAUTH_BANNER) continue;
    if (type != SSH_MSG_SERVICE_ACCEPT) {
      co_return MakeError("ssh: unexpected message %d instead of the service accept", type);
    }
    co_return Ok();
  }
}

asio::awaitable<Result<AuthReply>> ReadAuthReply(Transport& transport) {
  for (;;) {
    Result<Bytes> reply = co_await transport.ReadPacket();
    if (!reply) co_return reply.error();
    if (reply->empty()) co_return Error("ssh: empty message");
    // The first byte is the message type, so the fields start after it; the check above makes sure
    // it exists.
    WireReader in(ByteView(*reply).subspan(1));
    switch ((*reply)[0]) {
      case SSH_MSG_USERAUTH_SUCCESS:
        co_return AuthReply{true, {}};
      case SSH_MSG_USERAUTH_FAILURE: {
        auto methods = in.NameList();
        if (!methods || !in.Bool()) co_return Error("ssh: malformed authentication failure");
        co_return AuthReply{false, std::move(*methods)};
      }
      case SSH_MSG_USERAUTH_PASSWD_CHANGEREQ:
        // We cannot choose a new password: the method has failed, with the
        // methods the server offered before still open.
        co_return AuthReply{false, {}};
      case SSH_MSG_USERAUTH_BANNER:
      case SSH_MSG_EXT_INFO:
        // Neither message answers the request, so the read goes on.
        continue;
      default:
        co_return MakeError("ssh: unexpected message %d during authentication", (*reply)[0]);
    }
  }
}

Bytes AuthRequest(const ClientSettings& settings, const std::string& method) {
  Bytes request;
  WireWriter w(request);
  w.Byte(SSH_MSG_USERAUTH_REQUEST);
  w.String(settings.user);
  w.String(kConnectionService);
  w.String(method);
  if (method == kMethodPassword) {
    w.Bool(false);  // not a password change
    w.String(settings.password);
  }
  return request;
}

}  // namespace

asio::awaitable<Status> Authenticate(Transport& transport, const ClientSettings& settings) {
  // The server answers in the order it was asked, so the first authentication
  // request goes out with the service request instead of after its accept.
  std::string method = kMethodNone;
  if (Status s = transport.QueuePacket(ServiceRequest()); !s) co_return s;
  if (Status s = co_await transport.WritePacket(AuthRequest(settings, method)); !s) co_return s;
  if (Status s = co_await ReadServiceAccept(transport); !s) co_return s;
  TraceStep(settings.trace.get(), "ssh service accepted");
  std::vector<std::string> attempted;
  std::vector<std::string> can_continue;
  for (;;) {
    Result<AuthReply> reply = co_await ReadAuthReply(transport);
    if (!reply) co_return reply.error();
    if (reply->success) co_return Ok();
    attempted.push_back(method);
    if (!reply->can_continue.empty()) can_continue = std::move(reply->can_continue);
    if (Contains(attempted, kMethodPassword) || !Contains(can_continue, kMethodPassword)) break;
    method = kMethodPassword;
    if (Status s = co_await transport.WritePacket(AuthRequest(settings, method)); !s) co_return s;
  }
  co_return MakeError(
      "ssh: unable to authenticate, attempted methods %s, no supported methods remain",
      JoinMethods(attempted))
      .WithKind(ErrorKind::kRefused);
}

}  // namespace dz::ssh
