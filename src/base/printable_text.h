#pragma once

// Text from the other side of the network, made fit for our log and terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace dz {

// How much of a peer's text our messages show.
inline constexpr std::size_t kMaxShownPeerTextBytes = 512;

// `text` with every control character (C0, DEL and C1), bidirectional control
// (U+202A to U+202E, U+2066 to U+2069) and invalid UTF-8 byte written as an
// escape (\n, \r, \t, \xNN, \uNNNN), so that no escape sequence reaches the
// terminal and nothing reorders the line, and cut after `max_bytes` of the original with "..."
// appended. Printable UTF-8, quotes and backslashes are kept as they are.
std::string PrintableText(std::string_view text, std::size_t max_bytes = kMaxShownPeerTextBytes);

}  // namespace dz
