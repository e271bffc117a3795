// Interactive round trips while a bulk transfer runs, through an emulated
// link with a large buffer at its bottleneck (bench/linkemu: 20 ms each way,
// 20 Mbit/s, 2 MB), where a sender that fills the buffer makes every round
// trip wait some 800 ms behind it. What is asserted is the median round trip
// against a generous bound: a moment of a busy machine's scheduling delays one
// round trip, a full buffer delays them all. The benchmark measures the real
// figures.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "support/build_paths.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kEventTimeout = 20s;
constexpr const char* kNoAdb = "/nonexistent/adb";
// Longer than the whole 2 MB buffer takes to drain at the link's rate, so
// that a sender which fills it shows.
constexpr auto kWarmUp = 2s;
constexpr int kRoundTrips = 10;
constexpr auto kLoadedRoundTripBound = 300ms;

// A Go helper from the build (bench/sink, bench/linkemu) that prints
// "PORT <n>" when it listens.
struct Helper {
  std::unique_ptr<Process> process;
  int port = 0;
};

Helper StartHelper(const std::string& name, std::vector<std::string> args) {
  Helper helper;
  auto started = Process::Start(
      {.program = TestGoProgram(name), .args = std::move(args), .err = Capture::kInherit});
  EXPECT_TRUE(started) << started.error().Text();
  if (!started) return helper;
  helper.process = std::move(*started);
  const auto ready = helper.process->ReadStdoutLine(kStartTimeout);
  EXPECT_TRUE(ready && ready->rfind("PORT ", 0) == 0) << name << " did not start";
  if (ready && ready->rfind("PORT ", 0) == 0) helper.port = std::stoi(ready->substr(5));
  return helper;
}

void Stop(Helper& helper) {
  if (!helper.process) return;
  helper.process->Signal(SIGTERM);
  helper.process->Wait(kExitTimeout);
  helper.process.reset();
}

class FlowE2E : public BridgeFixture {
 protected:
  void TearDown() override {
    BridgeFixture::TearDown();
    Stop(link_);
    Stop(sink_);
  }

  Helper sink_;
  Helper link_;
};

// The median of `kRoundTrips` 64-byte echoes on `fd`; max() when one fails.
Clock::duration MedianRoundTrip(int fd) {
  const std::string message(64, 'p');
  std::vector<Clock::duration> round_trips;
  for (int i = 0; i < kRoundTrips; ++i) {
    const auto start = Clock::now();
    if (!SendAll(fd, message) || ReceiveExactly(fd, message.size()) != message) {
      return Clock::duration::max();
    }
    round_trips.push_back(Clock::now() - start);
  }
  std::sort(round_trips.begin(), round_trips.end());
  return round_trips[round_trips.size() / 2];
}

TEST_F(FlowE2E, RoundTripsStayShortWhileABulkTransferFillsABloatedLink) {
  sink_ = StartHelper("sink", {});
  ASSERT_NE(sink_.port, 0);
  StartStandin({"-target-android", "127.0.0.1:" + std::to_string(sink_.port)});
  link_ = StartHelper("linkemu", {"-target", "127.0.0.1:" + std::to_string(standin_port_), "-delay",
                                  "20ms", "-rate-mbit", "20", "-queue-bytes", "2000000"});
  ASSERT_NE(link_.port, 0);
  Process& program = StartProgram({"android", "-v", "--server-base",
                                   "http://127.0.0.1:" + std::to_string(link_.port) + "/api/v1",
                                   "--device", "abc", "--apikey", "k", "--adbpath", kNoAdb});
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();

  const int interactive = ConnectLoopback(*port);
  ASSERT_GE(interactive, 0);
  ASSERT_TRUE(SendAll(interactive, "e"));
  ASSERT_NE(MedianRoundTrip(interactive), Clock::duration::max()) << "idle echo";

  // Upload: the sink discards what it reads.
  {
    const int bulk = ConnectLoopback(*port);
    ASSERT_GE(bulk, 0);
    ASSERT_TRUE(SendAll(bulk, "d"));
    std::atomic<bool> stop{false};
    std::thread uploader([&] {
      const std::string block(64 * 1024, 'u');
      while (!stop && SendAll(bulk, block)) {
      }
    });
    std::this_thread::sleep_for(kWarmUp);
    const Clock::duration median = MedianRoundTrip(interactive);
    stop = true;
    shutdown(bulk, SHUT_RDWR);
    uploader.join();
    close(bulk);
    EXPECT_LT(median, kLoadedRoundTripBound)
        << "median round trip while uploading: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(median).count() << " ms";
  }

  // Download: the sink sends without end.
  {
    const int bulk = ConnectLoopback(*port);
    ASSERT_GE(bulk, 0);
    ASSERT_TRUE(SendAll(bulk, std::string("s\x40\0\0\0\0\0\0\0", 9)));
    std::atomic<bool> stop{false};
    std::thread downloader([&] {
      char buffer[64 * 1024];
      while (!stop && recv(bulk, buffer, sizeof buffer, 0) > 0) {
      }
    });
    std::this_thread::sleep_for(kWarmUp);
    const Clock::duration median = MedianRoundTrip(interactive);
    stop = true;
    shutdown(bulk, SHUT_RDWR);
    downloader.join();
    close(bulk);
    EXPECT_LT(median, kLoadedRoundTripBound)
        << "median round trip while downloading: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(median).count() << " ms";
  }
  close(interactive);
}

}  // namespace
}  // namespace dz::test
