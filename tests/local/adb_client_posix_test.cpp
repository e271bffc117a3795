#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/tasks.h"
#include "local/adb_client.h"
#include "local/adb_protocol.h"
#include "local/fake_adb_server.h"
#include "local/loop_test_util.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

using asio::ip::tcp;
using dz::testing::RunOnLoop;
using ::testing::AllOf;
using ::testing::HasSubstr;

// 28 bytes long, which is 1c in hexadecimal, hence the prefix "001c" in the expected requests.
constexpr const char* kConnectRequest = "host:connect:127.0.0.1:12345";

// The stream is a temporary that closes at the end of its statement, so the script is complete and
// no longer open for writing when something runs it.
void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

TEST(AdbProtocol, FramesRequestsWithFourLowerCaseHexDigits) {
  EXPECT_EQ(*EncodeAdbRequest(kConnectRequest), std::string("001c") + kConnectRequest);
  EXPECT_EQ(*EncodeAdbRequest(std::string(255, 'x')), "00ff" + std::string(255, 'x'));
  // 255 bytes is the limit although four hex digits could express more, so 256 gives an error, not
  // "0100".
  EXPECT_FALSE(EncodeAdbRequest(std::string(256, 'x')));
}

// Exactly four hex digits of either case are taken and the value is capped at 255: "001C" is
// 1*16+12 = 28, while "0100" is 256 and comes back as 255.
TEST(AdbProtocol, LengthFields) {
  const struct {
    std::string field;
    bool ok;
    std::size_t length;
  } cases[] = {
      {"0000", true, 0},   {"001c", true, 28},  {"001C", true, 28}, {"00ff", true, 255},
      {"0100", true, 255}, {"ffff", true, 255}, {"00g1", false, 0}, {"01 2", false, 0},
      {"012", false, 0},   {"-001", false, 0},
  };
  for (const auto& c : cases) {
    auto length = ParseAdbLength(c.field);
    ASSERT_EQ(length.ok(), c.ok) << c.field;
    if (c.ok) {
      EXPECT_EQ(*length, c.length) << c.field;
    }
  }
}

// An answer of the server: the status, then the message with its length.
std::string Answer(std::string_view status, std::string_view message) {
  return std::string(status) + EncodeAdbRequest(message)->c_str();
}

TEST(AdbClient, AnswersOfTheServer) {
  const std::string connected = "connected to 127.0.0.1:12345";
  const struct {
    std::string reply;
    bool close_after;
    std::string error;  // empty: success; otherwise the error text or a part of it
  } cases[] = {
      {Answer("OKAY", connected), true, ""},
      {Answer("OKAY", "already " + connected), true, ""},
      // Announced 256 bytes, 255 sent: the client reads 255 and is done.
      {"OKAY0100" + connected + std::string(255 - connected.size(), 'm'), false, ""},
      // The server accepts every connect request and says in its text how it went.
      {Answer("OKAY", "failed to authenticate to 127.0.0.1:12345"), true,
       "adb did not connect 127.0.0.1:12345: failed to authenticate to 127.0.0.1:12345"},
      {Answer("OKAY", "failed to connect to '127.0.0.1:12345': Connection refused"), true,
       "adb did not connect 127.0.0.1:12345: failed to connect to '127.0.0.1:12345': "
       "Connection refused"},
      {"OKAY0000", true, "adb did not connect 127.0.0.1:12345: "},
      {Answer("OKAY", "connected to"), true, "adb did not connect"},
      {Answer("OKAY", "failed\x1b[2J"), true,
       "adb did not connect 127.0.0.1:12345: failed\\x1b[2J"},
      {"FAIL0006nope!!", true,
       "adb server refused \"" + std::string(kConnectRequest) + "\": nope!!"},
      {"FAIL00", true, "refusal of \"" + std::string(kConnectRequest)},
      // The server's text reaches the log escaped.
      {"FAIL0008no\x1b[2J!!", true,
       "refused \"" + std::string(kConnectRequest) + "\": no\\x1b[2J!!"},
      {"OKAYzz12", true, "invalid adb message length \"zz12\""},
      {"OKAY0010short", true, "reply to \"" + std::string(kConnectRequest)},
      {"OK", true, "answer to \"" + std::string(kConnectRequest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    asio::io_context io;
    tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::string request;
    Spawn(io.get_executor(), testing::ServeOnce(server, c.reply, c.close_after, request));
    AdbClient client("/nonexistent/adb", server.local_endpoint().port());
    Status result = Status();
    RunOnLoop(io, [&]() -> asio::awaitable<void> {
      result = co_await client.Connect("127.0.0.1", 12345);
    }());
    EXPECT_EQ(request, std::string("001c") + kConnectRequest);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().Text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error().Text(), HasSubstr(c.error));
    }
  }
}

TEST(AdbClient, StartsTheServerOnceWhenNobodyListens) {
  testing::TempDir dir;
  asio::io_context io;
  // Bound but not yet listening: connecting is refused until the fake adb has run.
  tcp::acceptor server(io);
  server.open(tcp::v4());
  server.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const int port = server.local_endpoint().port();
  const std::string adb = dir / "adb";
  WriteScript(adb, "echo \"$@\" >> " + (dir / "args") +
                       "\n"
                       "i=0; while [ ! -e " +
                       (dir / "listening") +
                       " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n");

  std::string request;
  // Plays the server coming up: listen once the adb executable has been run.
  // (A named closure: the coroutine refers to its captures after Spawn returns.)
  auto come_up = [&]() -> asio::awaitable<void> {
    asio::steady_timer tick(io);
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir / "args"); ++i) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    server.listen();
    std::ofstream(dir / "listening") << "";
    co_await testing::ServeOnce(server, Answer("OKAY", "connected to 127.0.0.1:12345"), true,
                                request);
  };
  Spawn(io.get_executor(), come_up());

  auto client = NewAdbClient(adb, Platform::kPosix, port);
  ASSERT_TRUE(client);
  Status result = Status();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    result = co_await client->Connect("127.0.0.1", 12345);
  }());
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_EQ(request, std::string("001c") + kConnectRequest);
  std::ifstream args(dir / "args");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(args), {}),
            "-L tcp:localhost:" + std::to_string(port) + " start-server\n");
}

TEST(AdbClient, AFailedServerStartCarriesItsOutput) {
  testing::TempDir dir;
  asio::io_context io;
  // The probe closes when the lambda returns, leaving a port number without a listener, so
  // connecting fails and the client turns to starting adb.
  const int port = [&] {
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
  }();
  const std::string adb = dir / "adb";
  WriteScript(adb, "echo '  * daemon not running'\necho 'cannot bind' >&2\nexit 3\n");
  auto client = NewAdbClient(adb, Platform::kPosix, port);
  ASSERT_TRUE(client);
  Status result = Status();
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    result = co_await client->Connect("127.0.0.1", 12345);
  }());
  ASSERT_FALSE(result);
  // Standard output comes before standard error; the leading blanks and last newline are trimmed,
  // the newline between them stays.
  EXPECT_EQ(result.error().Text(),
            "starting the adb server failed: exit status 3: * daemon not running\ncannot bind");
}

TEST(AdbClient, DeviceStateAndDisconnect) {
  const std::string serial = "127.0.0.1:12345";
  const struct {
    std::string reply;
    AdbDeviceState state;
    bool disconnected;
  } cases[] = {
      {Answer("OKAY", "device"), {AdbDeviceState::Presence::kListed, "device"}, true},
      {Answer("OKAY", "unauthorized"), {AdbDeviceState::Presence::kListed, "unauthorized"}, true},
      {Answer("FAIL", "device '" + serial + "' not found"),
       {AdbDeviceState::Presence::kNotListed, ""},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    asio::io_context io;
    tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::string state_request, disconnect_request;
    AdbClient client("/nonexistent/adb", server.local_endpoint().port());
    Result<AdbDeviceState> state = MakeError("not asked");
    Status disconnected = Status();
    RunOnLoop(io, [&]() -> asio::awaitable<void> {
      Spawn(io.get_executor(), testing::ServeOnce(server, c.reply, true, state_request));
      state = co_await client.DeviceState(serial);
      Spawn(io.get_executor(), testing::ServeOnce(server, c.reply, true, disconnect_request));
      disconnected = co_await client.Disconnect("127.0.0.1", 12345);
    }());
    EXPECT_EQ(state_request, "0025host-serial:" + serial + ":get-state");
    EXPECT_EQ(disconnect_request, "001fhost:disconnect:" + serial);
    ASSERT_TRUE(state) << state.error().Text();
    EXPECT_EQ(*state, c.state);
    EXPECT_EQ(disconnected.ok(), c.disconnected);
  }
}

// Neither asking for a state nor dropping our device is reason to start a
// server that is not running: the adb executable is not run.
TEST(AdbClient, LeavesAStoppedServerStopped) {
  testing::TempDir dir;
  asio::io_context io;
  const int port = [&] {
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
  }();
  const std::string adb = dir / "adb";
  WriteScript(adb, "touch " + (dir / "ran") + "\n");
  auto client = NewAdbClient(adb, Platform::kPosix, port);
  ASSERT_TRUE(client);
  Result<AdbDeviceState> state = MakeError("not asked");
  Status disconnected = MakeError("not asked");
  RunOnLoop(io, [&]() -> asio::awaitable<void> {
    state = co_await client->DeviceState("127.0.0.1:12345");
    disconnected = co_await client->Disconnect("127.0.0.1", 12345);
  }());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->presence, AdbDeviceState::Presence::kNoServer);
  EXPECT_TRUE(disconnected);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// The platform is an argument, so Windows rules can be tested on a POSIX host. They go by the
// exact lower-case ending and ignore the execute bit, as plain.exe shows; the POSIX rules need
// that bit and ignore the ending.
TEST(AdbClient, ExecutablePathRules) {
  testing::TempDir dir;
  for (const char* name : {"adb.exe", "adb.cmd", "adb.bat", "adb.EXE", "adb.Exe", "adb"}) {
    WriteScript(dir / name, "");
  }
  std::ofstream(dir / "plain.exe") << "";  // not executable
  // Directories normally have execute bits too, so a permission check alone would accept this one.
  std::filesystem::create_directory(dir / "tools.exe");
  std::filesystem::create_symlink(dir / "adb", dir / "adb-link");

  const struct {
    std::string name;
    Platform platform;
    bool accepted;
  } cases[] = {
      {"adb.exe", Platform::kWindows, true},      {"adb.cmd", Platform::kWindows, true},
      {"adb.bat", Platform::kWindows, true},      {"plain.exe", Platform::kWindows, true},
      {"adb.EXE", Platform::kWindows, false},     {"adb.Exe", Platform::kWindows, false},
      {"adb", Platform::kWindows, false},         {"tools.exe", Platform::kWindows, false},
      {"missing.exe", Platform::kWindows, false}, {"adb", Platform::kPosix, true},
      {"adb-link", Platform::kPosix, true},       {"plain.exe", Platform::kPosix, false},
      {"tools.exe", Platform::kPosix, false},     {"missing", Platform::kPosix, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    auto client = NewAdbClient(path, c.platform);
    EXPECT_EQ(client.ok(), c.accepted) << c.name;
    if (!client.ok()) {
      EXPECT_THAT(client.error().Text(), HasSubstr("invalid adb executable \"" + path + "\""));
    }
  }
}

}  // namespace
}  // namespace dz::local
