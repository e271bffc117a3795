#pragma once

// Setting and clearing environment variables in tests; the calls differ by
// platform (environment_posix.cpp, environment_windows.cpp).

#include <optional>
#include <string>

namespace dz::testing {

void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Sets (or, with no value, clears) one variable for a scope and puts the old
// value back at its end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace dz::testing
