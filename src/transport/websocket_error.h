#pragma once

// Error codes whose message is an arbitrary text, so that WebSocket failures
// ("websocket: close 1000 (normal): bye") travel through the error_code based
// Stream interface with their full wording.

#include <boost/system/error_code.hpp>
#include <string>

namespace dz {

// An error code in the "websocket" category whose message() is `text`. Equal
// texts give equal codes.
boost::system::error_code WebSocketError(const std::string& text);

// The text of a close error for a close frame with `code` and `reason`:
// "websocket: close 1000 (normal): reason", the part after the code left out
// where it does not apply.
std::string CloseErrorText(int code, const std::string& reason);

// Close status codes used by the connection itself.
inline constexpr int kCloseProtocolError = 1002;
inline constexpr int kCloseNoStatus = 1005;
inline constexpr int kCloseMessageTooBig = 1009;
inline constexpr int kCloseAbnormal = 1006;

}  // namespace dz
