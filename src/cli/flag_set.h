#pragma once

// The command-line option syntax shared by the top level and the sub-commands:
// "-name" or "--name", "-name=value" or "-name value" (booleans take no separate
// value), "--" ends the options, and so does the first argument that is no option.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dz::cli {

// What parsing an argument list came to; the caller decides how the process goes on.
struct ParseOutcome {
  enum class Kind { kParsed, kHelpRequested, kError };
  Kind kind = Kind::kParsed;
  // For kError: the message line, without its line end.
  std::string message;
  // For kParsed: the arguments after the options.
  std::vector<std::string> rest;
};

class FlagSet {
 public:
  // Each definition writes its default into `target` at once; parsing writes
  // the given values there. An option given twice keeps the last value.
  void Bool(std::string name, bool* target, bool value);
  void String(std::string name, std::string* target, std::string value);
  void Int64(std::string name, int64_t* target, int64_t value);
  void Duration(std::string name, std::chrono::nanoseconds* target, std::chrono::nanoseconds value);

  // Parses `args` (without the program or sub-command name). Stops at the
  // first error; undefined `help` or `h` is a help request.
  ParseOutcome Parse(const std::vector<std::string>& args);

 private:
  struct Flag {
    std::string name;
    bool is_bool = false;
    // Stores the value; returns the reason of a refusal, or empty.
    std::function<std::string_view(std::string_view)> set;
  };

  const Flag* Find(std::string_view name) const;

  std::vector<Flag> flags_;
};

// Acts on a failed parse the standard way: writes the message line of an
// error to standard error, then calls `usage` (for errors and help requests).
// Returns true when the parse succeeded and nothing was done.
bool ReportParseFailure(const ParseOutcome& outcome, const std::function<void()>& usage);

}  // namespace dz::cli
