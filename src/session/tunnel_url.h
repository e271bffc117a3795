#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace dz::session {

// The WebSocket URL of a session's tunnel: the service base with ws/wss in place
// of http/https and an explicit port, then "/connect/vezavevuveri/<id>/tunnel",
// joined as text (a query in the base swallows the path). Fails with the URL
// parser's error.
Result<std::string> TunnelUrl(const std::string& server, const std::string& session_id);

}  // namespace dz::session
