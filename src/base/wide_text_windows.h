#pragma once

// Windows speaks UTF-16 in its wide ("W") calls; the program keeps UTF-8
// everywhere else and converts at those calls.

#include <string>

namespace dz {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(const std::wstring& text);

// The system's message for a GetLastError() code, without the trailing line break.
std::string WindowsErrorText(unsigned long code);

}  // namespace dz
