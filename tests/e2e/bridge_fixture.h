#pragma once

// Runs the real program against the stand-in service and reads what the
// stand-in recorded.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace dz::test {

inline constexpr auto kStartTimeout = std::chrono::seconds(20);
inline constexpr auto kExitTimeout = std::chrono::seconds(20);

// One recorded event of the stand-in.
using Event = boost::json::object;

// The Windows build under test, when DZ_TEST_WINDOWS_PROGRAM names one: the
// fixtures then start it under Wine instead of the native program. Empty
// otherwise.
std::string WindowsProgram();

// Skips a test that needs what only the native Linux build has (namespaces,
// the usbmux socket, descriptor limits, user signals), saying why.
#define SKIP_FOR_WINDOWS_PROGRAM(reason)                                                      \
  do {                                                                                        \
    if (!::dz::test::WindowsProgram().empty()) GTEST_SKIP() << "Windows build: " << (reason); \
  } while (false)

class BridgeFixture : public testing::Test {
 protected:
  void TearDown() override;

  // Starts the stand-in with `flags`; fails the test when it does not report its port.
  void StartStandin(std::vector<std::string> flags,
                    std::vector<std::pair<std::string, std::string>> env = {});

  // The API base of the stand-in, e.g. http://127.0.0.1:PORT/api/v1.
  std::string Base(const std::string& scheme = "http") const;

  // Starts the program with `args` (after the program name).
  Process& StartProgram(std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {});
  // Starts the program with `args` under a limit of `max_files` open
  // descriptors, soft and hard, so that it cannot raise it.
  Process& StartProgramWithFileLimit(int max_files, std::vector<std::string> args,
                                     std::vector<std::pair<std::string, std::string>> env = {});

  // Asks the stand-in to change its behaviour (control.go: drop, silence,
  // forget-sessions, refuse-tunnels); true when it answered 200.
  bool Control(const std::string& action);

  // Every event recorded so far with this name.
  std::vector<Event> Events(const std::string& name) const;
  // Waits up to `timeout` for an event with this name for which `match` holds.
  std::optional<Event> WaitEvent(const std::string& name, std::chrono::milliseconds timeout,
                                 const std::function<bool(const Event&)>& match = nullptr) const;

  // The local port of the program's TCP proxy, read from its debug lines.
  std::optional<int> ProxyPort(std::chrono::milliseconds timeout);

  // When set, the program is started through it: its first element is the
  // executable, the rest come before the program's path (e.g. a namespace).
  std::vector<std::string> program_wrapper_;
  std::filesystem::path dir_;
  std::filesystem::path record_;

  int standin_port_ = 0;
  std::unique_ptr<Process> standin_;
  std::unique_ptr<Process> program_;

 private:
  Process& Launch(std::string program, std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> env);
};

// The raw header lines of an http or ws_upgrade event.
std::vector<std::string> HeaderLines(const Event& event);
// How many header lines start with `name` followed by ':' (exact case).
int CountHeader(const Event& event, const std::string& name);

// The names of the debug trace's "Step <name> after <time>" lines, in order.
std::vector<std::string> TracedSteps(const std::string& log);
// True when `names` occur in `steps` in this order, others between them allowed.
bool StepsInOrder(const std::vector<std::string>& steps, const std::vector<std::string>& names);

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port);
// Writes all of `data`; false on failure.
bool SendAll(int fd, const std::string& data);
// Reads exactly `size` bytes (or less when the peer closes or 10 s pass).
std::string ReceiveExactly(int fd, size_t size);

}  // namespace dz::test
