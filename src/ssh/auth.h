#pragma once

// User authentication (RFC 4252) with the "none" and "password" methods.

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "ssh/client.h"
#include "ssh/transport.h"

namespace dz::ssh {

// Asks for the user-authentication service and authenticates as settings.user:
// "none" first, then "password" when the server lists it. Fails with
// "ssh: unable to authenticate, attempted methods [...], no supported methods
// remain" when no method is left.
asio::awaitable<Status> Authenticate(Transport& transport, const ClientSettings& settings);

}  // namespace dz::ssh
