/*
 * Gives names to the numbers by which SSH messages and failure reasons are told apart. A message
 * number is one byte because it is the first byte of a payload, while the disconnect and
 * channel-open reasons are 32-bit fields inside a payload. Some message numbers are shared, so the
 * state of the connection, not the number alone, decides how a payload is read.
 */
#pragma once

// SSH message numbers (RFC 4250 section 4.1) and disconnect reason codes.

#include <cstdint>

namespace dz::ssh {

// Transport layer generic (RFC 4253).
inline constexpr std::uint8_t SSH_MSG_DISCONNECT = 1;
inline constexpr std::uint8_t SSH_MSG_IGNORE = 2;
inline constexpr std::uint8_t SSH_MSG_UNIMPLEMENTED = 3;
inline constexpr std::uint8_t SSH_MSG_DEBUG = 4;
inline constexpr std::uint8_t SSH_MSG_SERVICE_REQUEST = 5;
inline constexpr std::uint8_t SSH_MSG_SERVICE_ACCEPT = 6;
inline constexpr std::uint8_t SSH_MSG_EXT_INFO = 7;

// Algorithm negotiation and key exchange (RFC 4253, RFC 5656).
inline constexpr std::uint8_t SSH_MSG_KEXINIT = 20;
// The last packet under the old keys: the cipher of that direction has to be swapped right after
// it, neither earlier nor later.
inline constexpr std::uint8_t SSH_MSG_NEWKEYS = 21;
inline constexpr std::uint8_t SSH_MSG_KEXDH_INIT = 30;
inline constexpr std::uint8_t SSH_MSG_KEXDH_REPLY = 31;
// Same values as the KEXDH pair: the negotiated method decides how 30 and 31 are read. Both names
// cannot be case labels of one switch.
inline constexpr std::uint8_t SSH_MSG_KEX_ECDH_INIT = 30;
inline constexpr std::uint8_t SSH_MSG_KEX_ECDH_REPLY = 31;

// User authentication (RFC 4252).
inline constexpr std::uint8_t SSH_MSG_USERAUTH_REQUEST = 50;
inline constexpr std::uint8_t SSH_MSG_USERAUTH_FAILURE = 51;
inline constexpr std::uint8_t SSH_MSG_USERAUTH_SUCCESS = 52;
inline constexpr std::uint8_t SSH_MSG_USERAUTH_BANNER = 53;
// 60 belongs to a range whose meaning depends on the authentication method in use.
inline constexpr std::uint8_t SSH_MSG_USERAUTH_PASSWD_CHANGEREQ = 60;

// Connection protocol (RFC 4254).
inline constexpr std::uint8_t SSH_MSG_GLOBAL_REQUEST = 80;
// Replies carry no request identifier, so they are matched to global requests by order.
inline constexpr std::uint8_t SSH_MSG_REQUEST_SUCCESS = 81;
inline constexpr std::uint8_t SSH_MSG_REQUEST_FAILURE = 82;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_OPEN = 90;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_OPEN_FAILURE = 92;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_WINDOW_ADJUST = 93;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_DATA = 94;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_EXTENDED_DATA = 95;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_EOF = 96;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_CLOSE = 97;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_REQUEST = 98;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_SUCCESS = 99;
inline constexpr std::uint8_t SSH_MSG_CHANNEL_FAILURE = 100;

// Disconnect reason codes (RFC 4250 section 4.2.2).
inline constexpr std::uint32_t SSH_DISCONNECT_PROTOCOL_ERROR = 2;
inline constexpr std::uint32_t SSH_DISCONNECT_KEY_EXCHANGE_FAILED = 3;
inline constexpr std::uint32_t SSH_DISCONNECT_MAC_ERROR = 5;
inline constexpr std::uint32_t SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE = 9;
inline constexpr std::uint32_t SSH_DISCONNECT_BY_APPLICATION = 11;

// Channel open failure reason codes (RFC 4254 section 5.1).
inline constexpr std::uint32_t SSH_OPEN_ADMINISTRATIVELY_PROHIBITED = 1;
inline constexpr std::uint32_t SSH_OPEN_CONNECT_FAILED = 2;
inline constexpr std::uint32_t SSH_OPEN_UNKNOWN_CHANNEL_TYPE = 3;
inline constexpr std::uint32_t SSH_OPEN_RESOURCE_SHORTAGE = 4;

}  // namespace dz::ssh
