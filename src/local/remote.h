#pragma once

#include <string>

namespace dz::local {

// Despite its name, a local listening address: a TCP proxy listens at
// LocalHost:LocalPort and shows String() in its log prefix. The remote port and
// the reverse mark only ever show in that text; this program leaves them empty
// and unset, so a proxy's text ends in "=>127.0.0.1:".
struct Remote {
  std::string LocalHost;  // "localhost", an IPv4 address, or empty for every address
  std::string LocalPort;  // in decimal
  std::string RemotePort;
  bool Reverse = false;

  // "LocalHost:LocalPort".
  std::string Local() const;
  // "127.0.0.1:" and RemotePort. (A member cannot share the record's name in C++.)
  std::string RemoteAddress() const;
  // "R:" when Reverse, then Local(), "=>" and RemoteAddress().
  std::string String() const;
};

}  // namespace dz::local
