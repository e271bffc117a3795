/*
 * Rebuilds the parsed server address as a WebSocket base and formats the session's tunnel path
 * after it.
 */
#include "session/tunnel_url.h"

#include "base/format.h"
#include "session/url.h"

namespace dz::session {

Result<std::string> TunnelUrl(const std::string& server, const std::string& session_id) {
  Result<Url> url = Url::Parse(server);
  if (!url) return url.error();
  return Sprintf("%s/connect/vezavevuveri/%s/tunnel", WebSocketBase(*url), session_id);
}

}  // namespace dz::session
