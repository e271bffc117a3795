#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "base/logger.h"
#include "base/result.h"
#include "base/run_context.h"
#include "local/adb_client.h"
#include "local/tunnel_proxy.h"

namespace dz::local {

// Local ports the attachment draws from; below 1024 needs rights we do not ask for.
inline constexpr int kAdbProxyFirstPort = 1024;
inline constexpr int kAdbProxyLastPort = 59999;
// Ports drawn before giving up when every one is taken.
inline constexpr int kAdbProxyPortTries = 10;

// Makes the remote Android device appear to the local ADB server: starts a TCP
// channel proxy on 127.0.0.1 at a drawn free port and asks the ADB server to
// connect to it. Looks adb up on PATH when `adb_path` is empty and stores the
// result there. Fails with the step's error; the proxy, once started, keeps
// listening until `ctx` ends.
asio::awaitable<Status> AttachAndroid(std::shared_ptr<Logger> logger,
                                      std::shared_ptr<RunContext> ctx, GetSSHConn ssh,
                                      std::string& adb_path,
                                      std::uint16_t adb_server_port = kAdbServerPort);

}  // namespace dz::local
