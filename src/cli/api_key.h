#pragma once

// Where a run's API key comes from. On the command line it is readable by
// every local user (the process list), so it may also come from the
// environment, a file or standard input.

#include <cstdio>
#include <optional>
#include <string>

#include "base/result.h"

namespace dz::cli {

// The environment variable read when --apikey is not given.
inline constexpr const char* kApiKeyVariable = "DAZEZAR_APIKEY";

// The key from --apikey's `option` ("@FILE": the file's content; "-": standard
// input `input` up to its end), or, when the option is empty, from
// `environment` (the value of kApiKeyVariable, if set). Trailing line ends
// are dropped from what a file or standard input gave. Empty when none gives
// a key; a file that cannot be read, or a file or standard input that gives
// more than 64 KiB, fails with "Unable to read the API key from <FILE or
// standard input>: <reason>".
Result<std::string> ResolveApiKey(const std::string& option,
                                  const std::optional<std::string>& environment, std::FILE* input);

// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace dz::cli
