// The ListDevices request and the reading of its answer against the simulated
// usbmux daemon, an independent peer: it accepts the request and the UDID it
// lists is the one read.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bridge_fixture.h"
#include "local/usbmux_device_list.h"
#include "support/build_paths.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

TEST(UsbmuxDeviceListE2E, TheDaemonsDeviceIsListed) {
  SKIP_FOR_WINDOWS_PROGRAM("the request is tested by the Linux build");
  const std::string udid = "00008030-0011223344556677";
  auto daemon = Process::Start(
      {.program = TestGoProgram("fakeusbmuxd"), .args = {"-listen", "127.0.0.1:0", "-udid", udid}});
  ASSERT_TRUE(daemon) << daemon.error().Text();
  const auto line = (*daemon)->ReadStdoutLine(30s);
  ASSERT_TRUE(line && line->starts_with("PORT "));

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(
      {asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(line->substr(5)))});
  asio::write(socket, asio::buffer(local::EncodeUsbmuxListDevices(1)));
  std::string answer;
  for (;;) {
    const auto missing = local::UsbmuxMessageMissing(answer);
    ASSERT_TRUE(missing) << missing.error().Text();
    if (*missing == 0) break;
    const std::size_t at = answer.size();
    answer.resize(at + *missing);
    asio::read(socket, asio::buffer(answer.data() + at, *missing));
  }
  EXPECT_EQ(local::UsbmuxListedSerials(answer.substr(local::kUsbmuxHeaderBytes)),
            std::vector<std::string>{udid});
  (*daemon)->Signal(SIGTERM);
  (*daemon)->Wait(30s);
}

}  // namespace
}  // namespace dz::test
