#pragma once

#include <string>

namespace dz::local {

// The endpoint a TCP proxy listens by and shows in its log prefix.
struct Remote {
  std::string LocalHost;
  std::string LocalPort;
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
