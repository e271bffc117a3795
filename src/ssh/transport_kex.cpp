// Key exchange and re-exchange (RFC 4253 sections 7 to 9). The server's KEXINIT
// may arrive at any time; ours goes out when the first exchange starts or the
// rekey limits are reached. Between our KEXINIT and our NEWKEYS the packets of
// the layers above are held and then sent, in order, under the new keys.

#include <openssl/crypto.h>

#include "base/format.h"
#include "ssh/host_key.h"
#include "ssh/kex_method.h"
#include "ssh/messages.h"
#include "ssh/transport_impl.h"

namespace dz::ssh {

Status TransportImpl::SendKexInit() {
  auto msg = ClientKexInit(settings_, !first_kex_done_);
  if (!msg) return msg.error();
  our_kexinit_ = std::move(*msg);
  our_kexinit_payload_ = EncodeKexInit(our_kexinit_);
  kexinit_sent_ = true;
  Encode(our_kexinit_payload_);
  return Ok();
}

void TransportImpl::MaybeStartRekey() {
  if (kexinit_sent_ || kex_running_ || !first_kex_done_ || error_) return;
  bool due = reader_.BytesRead() - read_mark_ >= settings_.rekey_bytes ||
             bytes_encoded_ - written_mark_ >= settings_.rekey_bytes ||
             std::chrono::steady_clock::now() - last_kex_ >= settings_.rekey_interval;
  if (!due) return;
  if (Status s = SendKexInit(); !s) Fail(s.error());
}

asio::awaitable<Result<Bytes>> TransportImpl::ReadKexMessage(bool skip_guess) {
  for (;;) {
    auto packet = co_await ReadRaw();
    if (!packet) co_return packet.error();
    std::uint8_t type = (*packet)[0];
    if (skip_guess) {
      skip_guess = false;
      continue;
    }
    if (type == SSH_MSG_DISCONNECT) co_return Fail(DisconnectError(*packet));
    if (type == SSH_MSG_IGNORE || type == SSH_MSG_DEBUG || type == SSH_MSG_UNIMPLEMENTED) {
      if (strict_kex_ && !first_kex_done_) {
        co_return Fail(Error("ssh: unexpected message during strict key exchange"));
      }
      continue;
    }
    if (type == SSH_MSG_NEWKEYS ||
        (type >= SSH_MSG_KEXDH_INIT && type < SSH_MSG_USERAUTH_REQUEST)) {
      co_return Bytes(packet->begin(), packet->end());
    }
    co_return Fail(MakeError("ssh: unexpected message type %d during key exchange", type));
  }
}

asio::awaitable<Status> TransportImpl::RunKeyExchange(ByteView server_kexinit_view) {
  Bytes server_kexinit(server_kexinit_view.begin(), server_kexinit_view.end());
  bool kexinit_was_first_packet = reader_.Sequence() == 1;
  kex_running_ = true;
  if (!kexinit_sent_) {
    if (Status s = SendKexInit(); !s) co_return Fail(s.error());
  }

  // 1. Agree on the algorithms.
  auto server = ParseKexInit(server_kexinit);
  if (!server) co_return Fail(server.error());
  auto agreed = NegotiateAlgorithms(our_kexinit_, *server);
  if (!agreed) co_return Fail(agreed.error());
  if (!first_kex_done_) {
    strict_kex_ = Offers(server->kex, kStrictKexServer);
    if (strict_kex_ && !kexinit_was_first_packet) {
      co_return Fail(Error("ssh: strict key exchange violated: KEXINIT was not the first packet"));
    }
  }

  // 2. Send our public value.
  auto method = NewKexMethod(agreed->kex);
  if (!method) co_return Fail(method.error());
  Encode(EncodeKexInitMessage(**method));

  // 3. Read the server's reply and check its host key and signature.
  auto reply_payload = co_await ReadKexMessage(ServerGuessWrong(*server, *agreed));
  if (!reply_payload) co_return reply_payload.error();
  auto reply = ParseKexReply(*reply_payload, (*method)->PublicIsMpint());
  if (!reply) co_return Fail(reply.error());
  auto secret = (*method)->SharedSecret(reply->server_public);
  if (!secret) co_return Fail(secret.error());
  Bytes hash = ExchangeHash(**method, {settings_.client_version, server_version_,
                                       our_kexinit_payload_, server_kexinit, *reply, *secret});
  if (Status s = VerifyHostKeySignature(agreed->host_key, reply->host_key, reply->signature, hash);
      !s) {
    co_return Fail(s.error());
  }
  if (!settings_.host_key_check) co_return Fail(Error("ssh: no host key check configured"));
  // A host key the check refuses stays refused however long we wait.
  if (Status s = settings_.host_key_check(reply->host_key); !s) {
    co_return Fail(s.error().WithKind(ErrorKind::kRefused));
  }

  if (!first_kex_done_) TraceStep(settings_.trace.get(), "ssh key exchange reply checked");
  // 4. Derive the keys; set up both directions before anything is sent.
  if (session_id_.empty()) session_id_ = hash;
  SessionKeys keys = DeriveKeys((*method)->Digest(), *secret, hash, session_id_, *agreed);
  OPENSSL_cleanse(secret->data(), secret->size());
  auto encrypt = NewPacketCipher(keys.client_to_server, true);
  auto decrypt = NewPacketCipher(keys.server_to_client, false);
  if (!encrypt) co_return Fail(encrypt.error());
  if (!decrypt) co_return Fail(decrypt.error());

  // 5. NEWKEYS out under the old keys; everything after it, held packets
  // first, under the new ones.
  const std::uint8_t newkeys[] = {SSH_MSG_NEWKEYS};
  Encode(newkeys);
  writer_.SetCipher(std::move(*encrypt));
  if (strict_kex_) writer_.ResetSequence();
  kexinit_sent_ = false;
  written_mark_ = bytes_encoded_;
  for (Held& held : held_) {
    std::uint64_t end = Encode(held.payload);
    if (held.end != nullptr) *held.end = end;
  }
  held_.clear();
  held_bytes_ = 0;
  Notify();

  // 6. The server's NEWKEYS switches the incoming direction.
  auto theirs = co_await ReadKexMessage(false);
  if (!theirs) co_return theirs.error();
  if ((*theirs)[0] != SSH_MSG_NEWKEYS) {
    co_return Fail(MakeError("ssh: expected NEWKEYS, got message type %d", (*theirs)[0]));
  }
  reader_.SetCipher(std::move(*decrypt));
  if (strict_kex_) reader_.ResetSequence();
  if (!first_kex_done_) TraceStep(settings_.trace.get(), "ssh new keys");
  read_mark_ = reader_.BytesRead();
  last_kex_ = std::chrono::steady_clock::now();
  algorithms_ = *agreed;
  first_kex_done_ = true;
  kex_running_ = false;
  co_return Ok();
}

}  // namespace dz::ssh
