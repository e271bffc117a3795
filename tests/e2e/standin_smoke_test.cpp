// Starts the stand-in service and talks plain HTTP/1.1 and raw WebSocket
// frames to it, checking the readiness line, a session creation, what the
// record shows of the client's bytes, and a clean stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"
#include "support/build_paths.h"
#include "support/close_on_exec_posix.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = 10s;  // for the stand-in to report its port
constexpr auto kExitTimeout = 5s;    // for the stand-in to end after SIGTERM
constexpr auto kRecordTimeout = 5s;  // for an event to show in the record
constexpr auto kRecordPollStep = 20ms;
constexpr int kSocketTimeoutSeconds = 5;

// A connected loopback TCP socket with send and receive time limits.
class Socket {
 public:
  explicit Socket(int port) : fd_(::dz::testing::SocketClosedOnExec(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    timeval limit{kSocketTimeoutSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }

  bool Send(const std::string& bytes) {
    return connected_ && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
  }

  // Reads until `end` has been received or the peer closes or the limit hits;
  // an empty `end` reads to the close.
  std::string ReadUntil(const std::string& end) {
    std::string got;
    char buf[4096];
    while (end.empty() || got.find(end) == std::string::npos) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when the JSON object `line` has the member "key":value, value written
// exactly as given.
bool HasField(const std::string& line, const std::string& key, const std::string& value) {
  const std::string member = "\"" + key + "\":" + value;
  for (size_t at = line.find(member); at != std::string::npos; at = line.find(member, at + 1)) {
    const char next = line[at + member.size()];
    if (next == ',' || next == '}') return true;
  }
  return false;
}

// A running stand-in with its own record file.
class StandinTest : public testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    dir_ =
        std::filesystem::path(testing::TempDir()) / ("standin_smoke_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    record_ = dir_ / "record.jsonl";
    args.insert(args.begin(), {"-record", record_.string()});
    auto started =
        dz::test::Process::Start({.program = dz::TestGoProgram("standin"), .args = args});
    ASSERT_TRUE(started) << started.error().Text();
    standin_ = std::move(*started);
    const auto ready = standin_->ReadStdoutLine(kStartTimeout);
    ASSERT_TRUE(ready) << "no readiness line; stderr: " << standin_->Stderr();
    ASSERT_EQ(ready->rfind("PORT ", 0), 0u) << *ready;
    port_ = std::stoi(ready->substr(5));
  }

  void TearDown() override {
    standin_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The first record line that contains every one of `parts`, waiting for it
  // to be written; empty when none came in time.
  std::string AwaitRecordLine(const std::vector<std::string>& parts) {
    const auto deadline = Clock::now() + kRecordTimeout;
    do {
      const std::string text = ReadFile(record_);
      size_t begin = 0;
      for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = text.substr(begin, end - begin);
        bool all = true;
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return line;
      }
      std::this_thread::sleep_for(kRecordPollStep);
    } while (Clock::now() < deadline);
    return {};
  }

  // Creates a session with a plain HTTP/1.1 request; returns the whole answer.
  std::string CreateSession(const std::string& extra_headers) {
    const std::string body = R"({"deviceId":"abc"})";
    Socket s(port_);
    s.Send("POST /api/v1/connect/vezavevuveri/android HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           extra_headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
    return s.ReadUntil("");
  }

  std::filesystem::path dir_;
  std::filesystem::path record_;
  std::unique_ptr<dz::test::Process> standin_;
  int port_ = 0;
};

TEST_F(StandinTest, CreatesSessionRecordsRawHeadersAndStopsCleanly) {
  ASSERT_NO_FATAL_FAILURE(Start({}));

  // Header names in odd case and order must reach the record unchanged.
  const std::string answer =
      CreateSession("Corvane.api-Token: k1\r\ncontent-type: application/json\r\n");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "\"s-1\"");

  const std::string line = AwaitRecordLine({R"("event":"http")"});
  EXPECT_NE(line.find(R"("headers":["Host: 127.0.0.1","Corvane.api-Token: k1",)"
                      R"("content-type: application/json",)"),
            std::string::npos)
      << line;
  EXPECT_TRUE(HasField(line, "body", R"("{\"deviceId\":\"abc\"}")")) << line;
  EXPECT_TRUE(HasField(line, "session", R"("s-1")")) << line;

  ASSERT_TRUE(standin_->Signal(SIGTERM));
  const auto exit = standin_->Wait(kExitTimeout);
  ASSERT_TRUE(exit) << "still running after SIGTERM";
  EXPECT_TRUE(exit->ExitedWith(0))
      << "code " << exit->code << " signal " << exit->signal << " stderr: " << standin_->Stderr();
}

// A client frame header: FIN, opcode, mask bit and the shortest length form.
std::string FrameHeader(bool fin, int opcode, bool masked, uint64_t length) {
  std::string h(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (length < 126) {
    h += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length <= 0xffff) {
    h += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) h += static_cast<char>(length >> shift);
  } else {
    h += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>(length >> shift);
  }
  if (masked) h += std::string("\x11\x22\x33\x44", 4);
  return h;
}

// The frame figures follow the three length forms, count an unmasked frame
// and list control and continuation opcodes, also when a frame header is cut
// across two writes.
TEST_F(StandinTest, RecordsFrameFiguresOfTheClient) {
  ASSERT_NO_FATAL_FAILURE(Start({"-no-ssh"}));
  ASSERT_EQ(CreateSession("").rfind("HTTP/1.1 200 ", 0), 0u);

  Socket ws(port_);
  ASSERT_TRUE(
      ws.Send("GET /api/v1/connect/vezavevuveri/s-1/tunnel HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: "
              "revurur-o0.1\r\n\r\n"));
  const std::string answer = ws.ReadUntil("\r\n\r\n");
  ASSERT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;

  const std::string first = FrameHeader(false, 2, true, 125) + std::string(125, 'a');
  const std::string cont = FrameHeader(true, 0, true, 1024) + std::string(1024, 'b');
  EXPECT_TRUE(ws.Send(first));
  EXPECT_TRUE(ws.Send(cont.substr(0, 3)));  // header cut after the first length byte
  EXPECT_TRUE(ws.Send(cont.substr(3)));
  EXPECT_TRUE(ws.Send(FrameHeader(true, 9, true, 4) + "ping"));
  EXPECT_TRUE(ws.Send(FrameHeader(true, 2, true, 70000) + std::string(70000, 'c')));
  // The server drops the connection at an unmasked frame, after counting it.
  EXPECT_TRUE(ws.Send(FrameHeader(true, 2, false, 10) + std::string(10, 'd')));

  const std::string line = AwaitRecordLine({R"("event":"ws_frames")", R"("final":true)"});
  ASSERT_FALSE(line.empty()) << ReadFile(record_);
  const std::pair<const char*, const char*> want[] = {
      {"frames", "5"},   {"max_payload", "70000"}, {"payload_bytes", "71163"},
      {"unmasked", "1"}, {"opcodes", "[0,2,9]"},   {"rsv_set", "0"},
  };
  for (const auto& [key, value] : want) {
    EXPECT_TRUE(HasField(line, key, value)) << key << " is not " << value << " in " << line;
  }
}

}  // namespace
