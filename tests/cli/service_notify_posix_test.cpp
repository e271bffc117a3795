#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/manager_socket_posix.h"
#include "cli/service_notify.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

TEST(ServiceNotifier, SendsEachNotificationAsOneDatagramInOrder) {
  testing::TempDir dir;
  const std::string abstract = "@dz-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {dir / "notify", abstract}) {
    SCOPED_TRACE(address);
    testing::ManagerSocket manager(address);
    ASSERT_TRUE(manager.Bound());
    const ServiceNotifier notifier(address);
    ASSERT_TRUE(notifier.Enabled());
    EXPECT_TRUE(notifier.Ready("Device ready: adb -s 127.0.0.1:40123"));
    // A text with a line end in it stays one status line.
    EXPECT_TRUE(notifier.SetStatus("Reconnecting\nREADY=1"));
    EXPECT_TRUE(notifier.Stopping("Terminating"));
    EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Device ready: adb -s 127.0.0.1:40123\n");
    EXPECT_EQ(manager.Receive(), "STATUS=Reconnecting READY=1\n");
    EXPECT_EQ(manager.Receive(), "STOPPING=1\nSTATUS=Terminating\n");
  }
}

TEST(ServiceNotifier, TheEnvironmentSaysWhereOrWhetherToSend) {
  {
    testing::ScopedEnv unset(kNotifySocketVariable, std::nullopt);
    const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
    EXPECT_FALSE(notifier.Enabled());
    EXPECT_TRUE(notifier.Ready("nobody listens"));
  }
  testing::ScopedEnv relative(kNotifySocketVariable, "notify");
  const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
  ASSERT_TRUE(notifier.Enabled());
  const Status sent = notifier.Ready("x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "NOTIFY_SOCKET \"notify\": neither a path nor an abstract name");
  const Status too_long = ServiceNotifier("/" + std::string(200, 'x')).Ready("x");
  ASSERT_FALSE(too_long);
  EXPECT_THAT(too_long.error().Text(), ::testing::HasSubstr("too long for a socket address"));
  const Status nobody = ServiceNotifier("/nonexistent/notify").Ready("x");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().Text(), "notifying \"/nonexistent/notify\": no such file or directory");
}

}  // namespace
}  // namespace dz::cli
