#pragma once

// JSON texts exchanged with the service's API.

#include <string>
#include <string_view>

#include "base/result.h"

namespace dz {

// Appends `s` as a JSON string literal: the standard escapes, and also "<", ">",
// "&", U+2028 and U+2029 as \u escapes so the text is safe inside HTML; each
// byte of invalid UTF-8 becomes \ufffd.
void AppendJsonString(std::string& out, std::string_view s);

// `s` as a JSON string literal (see AppendJsonString).
std::string JsonString(std::string_view s);

// Decodes the first JSON value at the start of `body` (anything after it is
// ignored) and returns it when it is a string; null gives an empty string. Fails
// with a text saying what was found instead.
Result<std::string> DecodeJsonString(std::string_view body);

}  // namespace dz
