#include "local/usbmux_device_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/tasks.h"
#include "local/fake_ssh.h"
#include "local/loop_test_util.h"

namespace dz::local {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A usbmux message around `plist`, as the daemon frames its answers.
std::string Message(const std::string& plist, std::uint32_t version = 1, std::uint32_t type = 8) {
  std::string out;
  for (std::uint32_t v : {static_cast<std::uint32_t>(16 + plist.size()), version, type, 1u}) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
  }
  return out + plist;
}

// Two attached devices, written as the daemon writes them.
const std::string kTwoDevices =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>DeviceList</key><array>"
    "<dict><key>DeviceID</key><integer>1</integer><key>MessageType</key><string>Attached"
    "</string><key>Properties</key><dict><key>ConnectionType</key><string>USB</string>"
    "<key>SerialNumber</key><string>00008030-001A2B3C4D5E6F70</string></dict></dict>"
    "<dict><key>Properties</key><dict><key>SerialNumber</key>\n\t<string>a&amp;b&lt;c"
    "</string></dict></dict>"
    "</array></dict></plist>\n";

TEST(UsbmuxDeviceList, RequestIsAPropertyListMessage) {
  const std::string request = EncodeUsbmuxListDevices(7);
  const auto missing = UsbmuxMessageMissing(request);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);
  EXPECT_EQ(request.substr(4, 12), std::string("\1\0\0\0\x08\0\0\0\7\0\0\0", 12));
  EXPECT_THAT(request, HasSubstr("<key>MessageType</key>\n\t<string>ListDevices</string>"));
}

TEST(UsbmuxDeviceList, AnswersAreFramedAndBounded) {
  const struct {
    std::string received;
    bool ok;
    std::size_t missing;
  } cases[] = {
      {"", true, 16},
      {Message("<plist/>").substr(0, 10), true, 6},
      {Message("<plist/>").substr(0, 18), true, 6},
      {Message("<plist/>"), true, 0},
      {Message("x", 0), false, 0},
      {Message("x", 1, 7), false, 0},
      {std::string("\x0f\0\0\0\1\0\0\0\x08\0\0\0\1\0\0\0", 16), false, 0},
      {std::string("\1\0\x10\0\1\0\0\0\x08\0\0\0\1\0\0\0", 16), false, 0},
  };
  for (const auto& c : cases) {
    const auto missing = UsbmuxMessageMissing(c.received);
    ASSERT_EQ(missing.ok(), c.ok) << c.received.size();
    if (c.ok) {
      EXPECT_EQ(*missing, c.missing);
    }
  }
}

TEST(UsbmuxDeviceList, ListedSerials) {
  EXPECT_THAT(UsbmuxListedSerials(kTwoDevices), ElementsAre("00008030-001A2B3C4D5E6F70", "a&b<c"));
  EXPECT_THAT(UsbmuxListedSerials("<dict><key>DeviceList</key><array/></dict>"), ElementsAre());
  // A value that is not a string, or one cut off, lists nothing.
  EXPECT_THAT(UsbmuxListedSerials("<key>SerialNumber</key><integer>1</integer>"), ElementsAre());
  EXPECT_THAT(UsbmuxListedSerials("<key>SerialNumber</key><string>cut"), ElementsAre());
}

TEST(UsbmuxDeviceList, AsksOverAChannelOfItsOwn) {
  asio::io_context io;
  auto fake = std::make_shared<testing::FakeConnection>(io.get_executor());
  std::shared_ptr<ssh::Connection> connection = fake;
  Result<std::vector<std::string>> listed = MakeError("not asked");
  auto remote_side = [&]() -> asio::awaitable<void> {
    co_await fake->WaitOpenCalls(1);
    auto& channel = *fake->channels.at(0);
    const std::string request = EncodeUsbmuxListDevices(1);
    co_await channel.data.WaitWritten(request.size());
    EXPECT_EQ(channel.data.written(), request);
    // The answer comes in two parts.
    const std::string answer = Message(kTwoDevices);
    channel.data.Feed(answer.substr(0, 20));
    channel.data.Feed(answer.substr(20));
  };
  testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    Spawn(io.get_executor(), remote_side());
    listed = co_await ListRemoteUsbmuxDevices(testing::ProviderOf(connection));
  }());
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_THAT(*listed, ElementsAre("00008030-001A2B3C4D5E6F70", "a&b<c"));
  EXPECT_EQ(fake->open_calls.at(0).type, kChannelType);
  EXPECT_TRUE(fake->channels.at(0)->data.closed());

  // A refused channel or a broken answer is an error naming the step.
  fake->refusal = "ssh: rejected: administratively prohibited (no)";
  io.restart();
  testing::RunOnLoop(io, [&]() -> asio::awaitable<void> {
    listed = co_await ListRemoteUsbmuxDevices(testing::ProviderOf(connection));
  }());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Text(),
            "listing the remote devices: ssh: rejected: administratively prohibited (no)");
}

}  // namespace
}  // namespace dz::local
