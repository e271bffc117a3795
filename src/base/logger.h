#pragma once

// Log lines on standard error: "YYYY/MM/DD hh:mm:ss message\n", one write per line
// under a process-wide lock so that lines of concurrent writers never mix.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace dz {

// Writes one log line with the local date and time in front; adds a line end
// unless the message already ends with one.
void WriteLogLine(std::string_view message);

// A component logger: every line and error it builds starts with its prefix and ": ".
// `Info` and `Debug` gate the two kinds of lines; both start off.
class Logger {
 public:
  explicit Logger(std::string prefix) : prefix_(std::move(prefix)) {}

  static std::shared_ptr<Logger> NewLogger(std::string prefix) {
    return std::make_shared<Logger>(std::move(prefix));
  }

  bool Info = false;
  bool Debug = false;

  template <typename... A>
  void Infof(std::string_view format, const A&... args) const {
    if (Info) WriteLogLine(Sprintf(WithPrefix(format), args...));
  }

  template <typename... A>
  void Debugf(std::string_view format, const A&... args) const {
    if (Debug) WriteLogLine(Sprintf(WithPrefix(format), args...));
  }

  // Builds an error "prefix: message"; writes nothing.
  template <typename... A>
  Error Errorf(std::string_view format, const A&... args) const {
    return MakeError(WithPrefix(format), args...);
  }

  // A child whose prefix is this prefix, ": " and the formatted name; it takes
  // the switches as they are now.
  template <typename... A>
  std::shared_ptr<Logger> Fork(std::string_view format, const A&... args) const {
    auto child = NewLogger(Sprintf("%s: " + std::string(format), prefix_, args...));
    child->Info = Info;
    child->Debug = Debug;
    return child;
  }

  const std::string& Prefix() const { return prefix_; }

 private:
  std::string WithPrefix(std::string_view format) const {
    std::string f;
    f.reserve(prefix_.size() + 2 + format.size());
    // The prefix is literal text: protect its percent signs from the formatter.
    for (char c : prefix_) {
      f += c;
      if (c == '%') f += '%';
    }
    f += ": ";
    f += format;
    return f;
  }

  std::string prefix_;
};

// Ends the process at once with `code`, after flushing standard output.
[[noreturn]] void ExitProcess(int code);

// The process-wide standard logger: no prefix, no switches.
namespace stdlog {

template <typename... A>
void Printf(std::string_view format, const A&... args) {
  WriteLogLine(Sprintf(format, args...));
}

template <typename... A>
void Println(const A&... args) {
  WriteLogLine(Sprintln(args...));
}

template <typename... A>
[[noreturn]] void Fatal(const A&... args) {
  WriteLogLine(Sprint(args...));
  ExitProcess(1);
}

template <typename... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  WriteLogLine(Sprintf(format, args...));
  ExitProcess(1);
}

}  // namespace stdlog
}  // namespace dz
