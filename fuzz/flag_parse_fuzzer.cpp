// Parses arbitrary argument lists (the input split at NUL bytes) against one
// option of each kind.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/flag_set.h"

namespace {

std::vector<std::string> SplitAtNul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  return args;
}

struct Options {
  bool verbose = false;
  std::string name;
  int64_t count = 0;
  std::chrono::nanoseconds timeout{};
};

dz::cli::FlagSet Define(Options& o) {
  dz::cli::FlagSet flags;
  flags.Bool("v", &o.verbose, false);
  flags.String("name", &o.name, "");
  flags.Int64("n", &o.count, 0);
  flags.Duration("timeout", &o.timeout, std::chrono::seconds(1));
  return flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = dz::cli::ParseOutcome::Kind;
  const std::vector<std::string> args = SplitAtNul(data, size);
  Options options;
  dz::cli::FlagSet flags = Define(options);
  const dz::cli::ParseOutcome outcome = flags.Parse(args);
  if (outcome.kind == Kind::kError && outcome.message.empty()) std::abort();
  if (outcome.kind != Kind::kParsed) return 0;
  // What is left over is the tail of the arguments, unchanged.
  if (outcome.rest.size() > args.size() ||
      !std::equal(outcome.rest.begin(), outcome.rest.end(), args.end() - outcome.rest.size())) {
    std::abort();
  }
  // An integer value written back in decimal reads as the same value.
  Options again;
  dz::cli::FlagSet reparse = Define(again);
  const dz::cli::ParseOutcome echo = reparse.Parse({"-n=" + std::to_string(options.count)});
  if (echo.kind != Kind::kParsed || again.count != options.count) std::abort();
  return 0;
}
