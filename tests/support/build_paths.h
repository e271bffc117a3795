#pragma once

// Where a test program finds the program under test, the checkout and the Go
// peers. The build compiles its own folders in (DZ_BINARY_PATH, DZ_SOURCE_DIR,
// DZ_GO_BIN_DIR); test programs copied to another machine, such as a Mac
// whose root volume has no such folders, are told with DZ_TEST_PROGRAM,
// DZ_TEST_SOURCE_DIR and DZ_TEST_GO_BIN_DIR (macos/smoke.sh sets them).

#include <cstdlib>
#include <string>

namespace dz {

inline std::string TestPathFromEnvironmentOr(const char* name, const char* compiled_in) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : compiled_in;
}

// The program under test.
inline std::string TestProgramPath() {
  return TestPathFromEnvironmentOr("DZ_TEST_PROGRAM", DZ_BINARY_PATH);
}

// The checkout, for its scripts.
inline std::string TestSourceDir() {
  return TestPathFromEnvironmentOr("DZ_TEST_SOURCE_DIR", DZ_SOURCE_DIR);
}

// The folder of the Go peers: "<folder>/<peer>".
inline std::string TestGoProgram(const std::string& peer) {
  return TestPathFromEnvironmentOr("DZ_TEST_GO_BIN_DIR", DZ_GO_BIN_DIR) + "/" + peer;
}

}  // namespace dz
