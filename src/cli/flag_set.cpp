#include "cli/flag_set.h"

#include <cstdio>
#include <utility>
#include <variant>

#include "base/format.h"
#include "cli/flag_values.h"

namespace dz::cli {
namespace {

// Stores a parsed value into `target`, or hands back the refusal reason.
template <typename T>
std::string_view Store(const ValueOr<T>& parsed, T* target) {
  if (const auto* reason = std::get_if<std::string_view>(&parsed)) return *reason;
  *target = std::get<T>(parsed);
  return {};
}

}  // namespace

void FlagSet::Bool(std::string name, bool* target, bool value) {
  *target = value;
  flags_.push_back({std::move(name), true,
                    [target](std::string_view s) { return Store(ParseBoolValue(s), target); }});
}

void FlagSet::String(std::string name, std::string* target, std::string value) {
  *target = std::move(value);
  flags_.push_back({std::move(name), false, [target](std::string_view s) {
                      *target = std::string(s);
                      return std::string_view();
                    }});
}

void FlagSet::Int64(std::string name, int64_t* target, int64_t value) {
  *target = value;
  flags_.push_back({std::move(name), false,
                    [target](std::string_view s) { return Store(ParseInt64Value(s), target); }});
}

void FlagSet::Duration(std::string name, std::chrono::nanoseconds* target,
                       std::chrono::nanoseconds value) {
  *target = value;
  flags_.push_back({std::move(name), false,
                    [target](std::string_view s) { return Store(ParseDurationValue(s), target); }});
}

const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  using Kind = ParseOutcome::Kind;
  const auto error = [](std::string message) {
    return ParseOutcome{Kind::kError, std::move(message), {}};
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = 1;
    if (arg[1] == '-') {
      hyphens = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return error(Sprintf("bad flag syntax: %s", arg));
    }
    ++i;
    std::string value;
    bool has_value = false;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const Flag* flag = Find(name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") return ParseOutcome{Kind::kHelpRequested, {}, {}};
      return error(Sprintf("flag provided but not defined: -%s", name));
    }
    if (flag->is_bool) {
      if (!has_value) value = "true";
      if (const std::string_view reason = flag->set(value); !reason.empty()) {
        return error(Sprintf("invalid boolean value %q for -%s: %v", value, name, reason));
      }
      continue;
    }
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return error(Sprintf("flag needs an argument: -%s", name));
    if (const std::string_view reason = flag->set(value); !reason.empty()) {
      return error(Sprintf("invalid value %q for flag -%s: %v", value, name, reason));
    }
  }
  return ParseOutcome{Kind::kParsed, {}, std::vector<std::string>(args.begin() + i, args.end())};
}

bool ReportParseFailure(const ParseOutcome& outcome, const std::function<void()>& usage) {
  if (outcome.kind == ParseOutcome::Kind::kParsed) return true;
  if (outcome.kind == ParseOutcome::Kind::kError) {
    const std::string line = outcome.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  usage();
  return false;
}

}  // namespace dz::cli
