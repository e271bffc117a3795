/*
 * Tests the framing of ADB requests and length fields, then the client built on it, with an
 * in-process server and shell scripts in place of the real adb. The fake server's coroutine is
 * spawned on the io_context first and RunOnLoop then drives the client's, so both ends take turns
 * on one loop. Ports come from binding to port 0, and the client is given the number drawn.
 */
#include "local/adb_client.h"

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

#include "base/tasks.h"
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

TEST(AdbClient, AnswersOfTheServer) {
  const std::string long_reply(255, 'm');
  // Some rows cut the answer short: "OK" within the status word, "FAIL00" within the length,
  // "OKAY0010short" after 5 of 16 announced bytes. Their errors tell these stages apart.
  const struct {
    std::string reply;
    bool close_after;
    std::string error;  // empty: success; otherwise a part of the error text
  } cases[] = {
      {"OKAY0005hello", true, ""},
      {"OKAY0000", true, ""},
      {"OKAY000Aabcdefghij", true, ""},
      // Announced 256 bytes, 255 sent: the client reads 255 and is done.
      {"OKAY0100" + long_reply, false, ""},
      {"FAIL0006nope!!", true, "nope!!"},
      {"FAIL00", true, "refusal"},
      // The server's text reaches the log escaped.
      {"FAIL0008no\x1b[2J!!", true,
       "refused \"" + std::string(kConnectRequest) + "\": no\\x1b[2J!!"},
      {"OKAYzz12", true, "invalid adb message length \"zz12\""},
      {"OKAY0010short", true, "reply"},
      {"OK", true, "answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 20));
    asio::io_context io;
    tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::string request;
    Spawn(io.get_executor(), testing::ServeOnce(server, c.reply, c.close_after, request));
    // The server already listens, so no start is needed; an attempt to run this path could not
    // succeed.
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
      EXPECT_THAT(result.error().Text(), AllOf(HasSubstr(c.error), HasSubstr(kConnectRequest)));
    }
  }
}

// Two marker files order the steps: the script writes "args" when run, the coroutine then listens
// and writes "listening", and the script exits on seeing that. The port is thus open by the time
// the start command returns.
TEST(AdbClient, StartsTheServerOnceWhenNobodyListens) {
  testing::TempDir dir;
  asio::io_context io;
  // Bound but not yet listening: connecting is refused until the fake adb has run.
  tcp::acceptor server(io);
  server.open(tcp::v4());
  server.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const int port = server.local_endpoint().port();
  const std::string adb = dir / "adb";
  // Appending with >> means a second start would add a line and break the exact comparison at the
  // end. The wait gives up after 1000 sleeps of 0.01 s.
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
    // Waiting on a timer yields to the loop, which the client needs in order to start the script.
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir / "args"); ++i) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Listening must precede the marker: the script exits on seeing it, and a connection tried
    // then would otherwise be refused.
    server.listen();
    std::ofstream(dir / "listening") << "";
    co_await testing::ServeOnce(server, "OKAY0000", true, request);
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
