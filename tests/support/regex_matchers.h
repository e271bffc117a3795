#pragma once

// GoogleTest's regular expressions are POSIX ones on Linux but a much smaller
// dialect (no brackets, no counts) on Windows; these matchers use std::regex
// (ECMAScript) on every platform. Death tests take them too.

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace dz::testing {

// The whole text matches `pattern` (as MatchesRegex).
MATCHER_P(MatchesFully, pattern, "matches the regular expression " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

// Some part of the text matches `pattern` (as ContainsRegex).
MATCHER_P(ContainsMatch, pattern, "contains a match of " + std::string(pattern)) {
  return std::regex_search(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace dz::testing
