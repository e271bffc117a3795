/*
 * Builds, reads and compares the KEXINIT messages that open a key exchange. ClientKexInit filters
 * the settings through the supported lists into a message, and EncodeKexInit and ParseKexInit turn
 * such messages into bytes and back. NegotiateAlgorithms then picks a name per field from the
 * client's and the server's message, and ServerGuessWrong compares the result with the server's
 * first choices. The client's order decides throughout, so the order Offer produces is the order
 * of preference on the wire.
 */
#include "ssh/kex_init.h"

#include <openssl/rand.h>

#include <algorithm>

#include "base/format.h"
#include "base/printable_text.h"
#include "ssh/cipher_table.h"
#include "ssh/host_key.h"
#include "ssh/kex_method.h"
#include "ssh/messages.h"

namespace dz::ssh {
namespace {

const std::vector<std::string> kNoCompression = {"none"};

// A name list as an error shows it. The server's names are whatever bytes it
// sent, so the list is escaped and cut like any peer's text.
std::string ShownNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i > 0 ? " " : "") + names[i];
  std::string shown = "[";
  shown += PrintableText(joined);
  shown += ']';
  return shown;
}

// The wanted names that we support, in the wanted order; all supported when
// nothing is wanted.
Result<std::vector<std::string>> Offer(const std::vector<std::string>& wanted,
                                       const std::vector<std::string>& supported,
                                       const char* what) {
  // With {b, x, b, a} wanted and {a, b} supported, the offer is {b, a}: unknown names and repeats
  // go, the wanted order stays. A list with no supported name at all is an error and does not fall
  // back to the defaults.
  if (wanted.empty()) return supported;
  std::vector<std::string> out;
  for (const std::string& name : wanted) {
    if (Offers(supported, name) && !Offers(out, name)) out.push_back(name);
  }
  if (out.empty()) return MakeError("ssh: no supported %s algorithm configured", what);
  return out;
}

Result<std::string> Choose(const std::vector<std::string>& client,
                           const std::vector<std::string>& server, const char* what) {
  // Client {a, b} against server {b, a} gives a; the server's order has no say.
  for (const std::string& name : client) {
    if (Offers(server, name)) return name;
  }
  return MakeError("ssh: no common algorithm for %s; client offered: %s, server offered: %s", what,
                   ShownNames(client), ShownNames(server));
}

}  // namespace

bool Offers(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Bytes EncodeKexInit(const KexInitMsg& msg) {
  Bytes out;
  WireWriter w(out);
  w.Byte(SSH_MSG_KEXINIT);
  w.Raw(msg.cookie);
  // The message has no field names, so this order is the wire format. ParseKexInit walks the same
  // ten lists and must stay in step.
  for (const auto* list :
       {&msg.kex, &msg.host_key, &msg.cipher_c2s, &msg.cipher_s2c, &msg.mac_c2s, &msg.mac_s2c,
        &msg.compression_c2s, &msg.compression_s2c, &msg.language_c2s, &msg.language_s2c}) {
    w.NameList(*list);
  }
  w.Bool(msg.first_kex_follows);
  w.Uint32(0);  // reserved
  return out;
}

Result<KexInitMsg> ParseKexInit(ByteView payload) {
  WireReader r(payload);
  KexInitMsg msg;
  auto type = r.Byte();
  auto cookie = r.Raw(msg.cookie.size());
  // An empty payload leaves `type` without a value, which compares unequal to the message number
  // and so fails here too.
  if (type != SSH_MSG_KEXINIT || !cookie) return Error("ssh: malformed KEXINIT");
  std::copy(cookie->begin(), cookie->end(), msg.cookie.begin());
  for (auto* list :
       {&msg.kex, &msg.host_key, &msg.cipher_c2s, &msg.cipher_s2c, &msg.mac_c2s, &msg.mac_s2c,
        &msg.compression_c2s, &msg.compression_s2c, &msg.language_c2s, &msg.language_s2c}) {
    auto names = r.NameList();
    if (!names) return Error("ssh: malformed KEXINIT");
    *list = std::move(*names);
  }
  auto follows = r.Bool();
  if (!follows || !r.Uint32()) return Error("ssh: malformed KEXINIT");
  msg.first_kex_follows = *follows;
  return msg;
}

Result<KexInitMsg> ClientKexInit(const ClientSettings& settings, bool first) {
  KexInitMsg msg;
  if (RAND_bytes(msg.cookie.data(), static_cast<int>(msg.cookie.size())) != 1) {
    return Error("ssh: no random bytes for the KEXINIT cookie");
  }
  auto kex = Offer(settings.kex_algorithms, SupportedKex(), "key exchange");
  auto host_key = Offer(settings.host_key_algorithms, SupportedHostKeys(), "host key");
  auto ciphers = Offer(settings.ciphers, SupportedCiphers(), "cipher");
  auto macs = Offer(settings.macs, SupportedMacs(), "MAC");
  // Takes an error only from a list that failed, and reports the first in the order key exchange,
  // host key, cipher, MAC.
  for (const Error* e : {kex ? nullptr : &kex.error(), host_key ? nullptr : &host_key.error(),
                         ciphers ? nullptr : &ciphers.error(), macs ? nullptr : &macs.error()}) {
    if (e != nullptr) return *e;
  }
  msg.kex = std::move(*kex);
  // The marker goes last, behind the real methods, so that it can be chosen only when no real
  // method is shared.
  if (first) msg.kex.push_back(kStrictKexClient);
  msg.host_key = std::move(*host_key);
  // One list serves both directions; the language lists stay empty.
  msg.cipher_c2s = msg.cipher_s2c = std::move(*ciphers);
  msg.mac_c2s = msg.mac_s2c = std::move(*macs);
  msg.compression_c2s = msg.compression_s2c = kNoCompression;
  return msg;
}

Result<Algorithms> NegotiateAlgorithms(const KexInitMsg& client, const KexInitMsg& server) {
  Algorithms a;
  struct Field {
    std::string* out;
    const std::vector<std::string>* client;
    const std::vector<std::string>* server;
    const char* what;
  };
  // The compression choices are checked but not returned. ClientKexInit offers just "none", so a
  // match can mean nothing else, and a server without "none" fails the negotiation.
  std::string compression_c2s, compression_s2c;
  const Field fields[] = {
      {&a.kex, &client.kex, &server.kex, "key exchange"},
      {&a.host_key, &client.host_key, &server.host_key, "host key"},
      {&a.cipher_client_to_server, &client.cipher_c2s, &server.cipher_c2s,
       "client to server cipher"},
      {&a.cipher_server_to_client, &client.cipher_s2c, &server.cipher_s2c,
       "server to client cipher"},
      {&compression_c2s, &client.compression_c2s, &server.compression_c2s,
       "client to server compression"},
      {&compression_s2c, &client.compression_s2c, &server.compression_s2c,
       "server to client compression"},
  };
  for (const Field& f : fields) {
    auto chosen = Choose(*f.client, *f.server, f.what);
    if (!chosen) return chosen.error();
    *f.out = std::move(*chosen);
  }
  // The marker is not a key exchange method. A server that lists it without sharing a real method
  // would get it chosen above, so that counts as no common algorithm.
  if (a.kex == kStrictKexClient) {
    return MakeError(
        "ssh: no common algorithm for key exchange; client offered: %s, server "
        "offered: %s",
        ShownNames(client.kex), ShownNames(server.kex));
  }
  // An AEAD cipher authenticates by itself, so a missing common MAC is no error then. Each
  // direction is decided separately, as one may use AEAD and the other not.
  if (!IsAeadCipher(a.cipher_client_to_server)) {
    auto mac = Choose(client.mac_c2s, server.mac_c2s, "client to server MAC");
    if (!mac) return mac.error();
    a.mac_client_to_server = std::move(*mac);
  }
  if (!IsAeadCipher(a.cipher_server_to_client)) {
    auto mac = Choose(client.mac_s2c, server.mac_s2c, "server to client MAC");
    if (!mac) return mac.error();
    a.mac_server_to_client = std::move(*mac);
  }
  return a;
}

bool ServerGuessWrong(const KexInitMsg& server, const Algorithms& agreed) {
  if (!server.first_kex_follows) return false;
  return server.kex.empty() || server.host_key.empty() || server.kex.front() != agreed.kex ||
         server.host_key.front() != agreed.host_key;
}

}  // namespace dz::ssh
