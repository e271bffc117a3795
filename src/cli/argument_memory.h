#pragma once

// The program's own copy of its arguments, which the system shows to every
// local user (`ps`, /proc/PID/cmdline). A secret given there is overwritten
// in place once parsed, so it shows only for the moment before
// (argument_memory_posix.cpp, argument_memory_windows.cpp).

#include <string>
#include <vector>

namespace dz::cli {

// Keeps `argv` so that HideOptionValues can overwrite it later.
void RememberArguments(int argc, char** argv);

// Overwrites with 'x' every value given to option `name` in the remembered
// arguments ("-name V", "--name V", "-name=V", "--name=V") before the
// argument "--": a repeated option's earlier values were keys too. Does
// nothing when no arguments are remembered.
void HideOptionValues(const std::string& name);

// Where HideOptionValues overwrites in `args` (the arguments after the program
// name): the argument's index and the first byte of the value in it.
struct HiddenValue {
  std::size_t argument;
  std::size_t first_byte;

  bool operator==(const HiddenValue&) const = default;
};
std::vector<HiddenValue> OptionValuesToHide(const std::vector<std::string>& args,
                                            const std::string& name);

}  // namespace dz::cli
