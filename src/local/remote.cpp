/*
 * Builds the address text of a Remote by plain concatenation; no part is checked or parsed.
 */
#include "local/remote.h"

namespace dz::local {

std::string Remote::Local() const { return LocalHost + ":" + LocalPort; }

std::string Remote::RemoteAddress() const { return "127.0.0.1:" + RemotePort; }

std::string Remote::String() const {
  return (Reverse ? "R:" : "") + Local() + "=>" + RemoteAddress();
}

}  // namespace dz::local
