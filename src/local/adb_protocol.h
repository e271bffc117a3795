#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dz::local {

// The longest request text the ADB server is sent, and the longest message read back.
inline constexpr std::size_t kAdbMaxMessageBytes = 255;
// Bytes of a status ("OKAY", "FAIL") and of a length field.
inline constexpr std::size_t kAdbStatusBytes = 4;
inline constexpr std::size_t kAdbLengthBytes = 4;
inline constexpr std::string_view kAdbFailStatus = "FAIL";

// Frames a request as its length in four lower-case hex digits and the text.
// Fails for a text longer than kAdbMaxMessageBytes.
Result<std::string> EncodeAdbRequest(std::string_view text);

// Reads a message length field: four hex digits, either case. A length above
// kAdbMaxMessageBytes is cut to it.
Result<std::size_t> ParseAdbLength(std::string_view field);

// How many more bytes the server's answer to a request needs after
// `received`, the bytes of it so far: a status, a length field and the
// message; 0 once complete. Fails for a length field ParseAdbLength refuses.
Result<std::size_t> AdbAnswerMissing(std::string_view received);

// A complete answer (AdbAnswerMissing gives 0): a refusal when its status is
// FAIL, and its message (the server's text: escape before showing).
struct AdbAnswer {
  bool refused = false;
  std::string_view message;
};
AdbAnswer ReadAdbAnswer(std::string_view complete);

// The ADB server accepts "host:connect:<serial>" with OKAY whatever happens
// and says in its text what it did: "connected to <serial>" and "already
// connected to <serial>" leave the device attached; anything else ("failed to
// connect to ...", "failed to authenticate to ...") is an error that carries
// the server's text, escaped; of kind kRefused when the device refused this
// computer's adb key ("failed to authenticate to").
Status CheckAdbConnectReply(std::string_view serial, std::string_view message);

// What the ADB server says of one serial ("host-serial:<serial>:get-state").
struct AdbDeviceState {
  enum class Presence {
    kNoServer,   // nothing listens at the server's port
    kNotListed,  // the server does not know the serial
    kListed,     // `state` holds the server's word: "device", "offline", ...
  };
  Presence presence = Presence::kNoServer;
  std::string state;

  bool Ready() const { return presence == Presence::kListed && state == "device"; }
  // A short text for people: the state, "not listed" or "no adb server".
  std::string Describe() const;
  bool operator==(const AdbDeviceState&) const = default;
};

}  // namespace dz::local
