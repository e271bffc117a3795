#pragma once

namespace dz {

// The program's version, shown by --version and the help texts.
inline constexpr const char* BuildVersion = "1.0.15";
// Label of the tunnel protocol: the WebSocket subprotocol and part of the SSH client version.
inline constexpr const char* ProtocolVersion = "revurur-o0.1";

}  // namespace dz
