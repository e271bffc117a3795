#pragma once

// Text from the other side of the network, made fit for our log and terminal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dz {

// How much of a peer's text our messages show.
inline constexpr std::size_t kMaxShownPeerTextBytes = 512;

// False for what no peer's text may put on our terminal as it is: control
// characters (C0, DEL and C1), the invisible and direction-changing format
// characters, line and paragraph separators, private use characters and
// non-characters. The one rule both PrintableText and %q (Quote) escape by.
bool IsShownAsIs(std::uint32_t code);

// `text` with every character that is not shown as it is (above) and every
// invalid UTF-8 byte written as an escape (\n, \r, \t, \xNN, \uNNNN, \UNNNNNNNN),
// so that no escape sequence reaches the terminal and nothing hides or reorders
// the line, and cut after `max_bytes` of the original with "..." appended.
// Printable UTF-8, quotes and backslashes are kept as they are.
std::string PrintableText(std::string_view text, std::size_t max_bytes = kMaxShownPeerTextBytes);

}  // namespace dz
