#pragma once

// Every default and limit of a bridging run that a user can see or set, in one
// place. The settings records take their defaults from here; nothing else
// defines them. Protocol constants that no user meets (SSH rekey limits,
// window sizes, buffer sizes) stay beside the code they shape.

#include <chrono>
#include <cstdint>

namespace dz::defaults {

// The SSH connection asks the server for a reply after this long without
// anything received, and ends after three such intervals
// (DAZEZAR_KEEPALIVE overrides it; 0 turns the probes off).
inline constexpr std::chrono::milliseconds kKeepaliveInterval = std::chrono::seconds(15);
// Bound on the SSH version exchange, first key exchange and authentication.
inline constexpr std::chrono::milliseconds kSshHandshakeLimit = std::chrono::seconds(30);
// Bound on the WebSocket's connect, proxy, TLS and upgrade together.
inline constexpr std::chrono::seconds kWebSocketHandshakeLimit{45};

// How long the connection of the creation request may take to open.
inline constexpr std::chrono::seconds kCreateConnectTimeout{30};
// Bound on the whole creation request: a service that sends its headers and
// then a body without end must not hold the run.
inline constexpr std::chrono::seconds kCreateTimeout{60};
// Bound on the whole deletion request, so that an interrupt always ends the program.
inline constexpr std::chrono::seconds kDeleteTimeout{10};

// --max-retry-count: failed attempts in a row before the run gives up; -1 for no end.
inline constexpr std::int64_t kMaxRetryCount = -1;
// The wait after the first failed attempt; it doubles after each further failure.
inline constexpr std::chrono::milliseconds kFirstReconnectWait = std::chrono::seconds(1);
// The first attempt after a loss goes at once, after a random pause of up to
// this, so that many clients cut off together do not all come back in step...
inline constexpr std::chrono::milliseconds kImmediateReconnectSpread{50};
// ...but only when the lost link had stayed up at least this long: a link the
// service ends as soon as it is up waits kFirstReconnectWait as any failure.
inline constexpr std::chrono::milliseconds kSettledLink = kFirstReconnectWait;
// The cap of that doubled wait, also what a --max-retry-interval below
// kMinRetryInterval (or none) stands for.
inline constexpr std::chrono::milliseconds kReconnectCap = std::chrono::minutes(5);
inline constexpr std::chrono::milliseconds kMinRetryInterval = std::chrono::seconds(1);
// Each wait is shortened by a random part of up to this share, so that many
// clients cut off together do not come back in step.
inline constexpr double kReconnectJitter = 0.2;
// How long a local connection made while the tunnel is down waits for it.
inline constexpr std::chrono::milliseconds kLocalConnectionWait = std::chrono::seconds(30);

}  // namespace dz::defaults
