#pragma once

// Lower case for names that compare without regard to case: URL schemes and
// hosts, HTTP methods and header names and values. Only the ASCII letters
// change; every other byte, those of UTF-8 sequences included, stays.

#include <string>

namespace dz {

std::string ToLower(std::string s);

}  // namespace dz
