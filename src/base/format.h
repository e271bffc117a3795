#pragma once

// printf-style formatting with the verbs of the program's messages:
// %s, %d and %v write a value's text, %q writes a text double-quoted with escapes,
// %w writes an error's text (Errorf makes that error the cause), %% writes "%".
// A verb without an argument writes "%!v(MISSING)"; surplus arguments are ignored.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace dz {

// One argument as the formatter sees it.
struct FormatArg {
  std::string text;
  bool is_text = false;           // a string (matters for Sprint's spacing rule)
  const Error* error = nullptr;  // set when the argument is an Error
};

inline FormatArg ToFormatArg(const std::string& s) { return {s, true}; }
inline FormatArg ToFormatArg(std::string_view s) { return {std::string(s), true}; }
inline FormatArg ToFormatArg(const char* s) { return {s, true}; }
inline FormatArg ToFormatArg(bool b) { return {b ? "true" : "false"}; }
inline FormatArg ToFormatArg(const Error& e) { return {e.Text(), false, &e}; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
FormatArg ToFormatArg(T v) {
  return {std::to_string(v)};
}

// Quotes a text as a double-quoted literal: \a \b \f \n \r \t \v \\ \" escaped,
// other control characters and invalid UTF-8 bytes as \xNN, every other code
// point that is not shown as it is (IsShownAsIs, base/printable_text.h) as
// \uNNNN or \UNNNNNNNN; printable UTF-8 is kept as it is.
std::string Quote(std::string_view s);

// Applies `format` to `args`. When `wrapped` is not null, it receives the
// argument that %w matched (or stays null).
std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args,
                       const Error** wrapped = nullptr);

template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return FormatArgs(format, std::vector<FormatArg>{ToFormatArg(args)...});
}

// Joins the values' texts, with a space between two neighbours only when
// neither of them is a text.
std::string SprintArgs(const std::vector<FormatArg>& args);

template <typename... A>
std::string Sprint(const A&... args) {
  return SprintArgs(std::vector<FormatArg>{ToFormatArg(args)...});
}

// Joins the values' texts with single spaces.
template <typename... A>
std::string Sprintln(const A&... args) {
  std::string out;
  for (const FormatArg& a : std::vector<FormatArg>{ToFormatArg(args)...}) {
    if (!out.empty()) out += ' ';
    out += a.text;
  }
  return out + '\n';
}

// An error whose text is the formatted message; an argument matched by %w
// becomes its cause.
template <typename... A>
Error MakeError(std::string_view format, const A&... args) {
  std::vector<FormatArg> list{ToFormatArg(args)...};
  const Error* wrapped = nullptr;
  std::string text = FormatArgs(format, list, &wrapped);
  if (wrapped != nullptr) return Error(std::move(text), *wrapped);
  return Error(std::move(text));
}

}  // namespace dz
