#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "cli/service_notify.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

// A datagram socket standing in for the service manager's.
class ManagerSocket {
 public:
  // `address` as NOTIFY_SOCKET names it: a path or "@name".
  explicit ManagerSocket(const std::string& address) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::memcpy(sun.sun_path, address.data(), address.size());
    const bool abstract = address[0] == '@';
    if (abstract) sun.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                               (abstract ? 0 : 1));
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&sun), length) == 0;
  }
  ~ManagerSocket() { ::close(fd_); }

  bool Bound() const { return bound_; }

  // The next datagram, or "" when none comes within a second.
  std::string Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return "";
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifier, SendsEachNotificationAsOneDatagramInOrder) {
  testing::TempDir dir;
  const std::string abstract = "@dz-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {dir / "notify", abstract}) {
    SCOPED_TRACE(address);
    ManagerSocket manager(address);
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
