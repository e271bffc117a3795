// Starts the stand-in service and talks plain HTTP/1.1 to it, checking the
// readiness line, a session creation, the record file and a clean stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;  // for the stand-in to report its port
constexpr auto kExitTimeout = 5s;    // for the stand-in to end after SIGTERM
constexpr int kSocketTimeoutSeconds = 5;

// Sends `request` to 127.0.0.1:port and returns everything the server answers
// until it closes; empty when the connection fails.
std::string Exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval limit{kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StandinSmoke, CreatesSessionRecordsRawHeadersAndStopsCleanly) {
  const auto dir =
      std::filesystem::path(testing::TempDir()) / ("standin_smoke_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto record = dir / "record.jsonl";

  auto started = dz::test::Process::Start(
      {.program = DZ_GO_BIN_DIR "/standin", .args = {"-record", record.string()}});
  ASSERT_TRUE(started) << started.error().Text();
  auto& standin = **started;

  const auto ready = standin.ReadStdoutLine(kStartTimeout);
  ASSERT_TRUE(ready) << "no readiness line; stderr: " << standin.Stderr();
  ASSERT_EQ(ready->rfind("PORT ", 0), 0u) << *ready;
  const int port = std::stoi(ready->substr(5));

  // Header names in odd case and order must reach the record unchanged.
  const std::string body = R"({"deviceId":"abc"})";
  const std::string answer = Exchange(port,
                                      "POST /api/v1/connect/vezavevuveri/android HTTP/1.1\r\n"
                                      "Host: 127.0.0.1\r\n"
                                      "Corvane.api-Token: k1\r\n"
                                      "content-type: application/json\r\n"
                                      "Content-Length: " +
                                          std::to_string(body.size()) +
                                          "\r\n"
                                          "Connection: close\r\n\r\n" +
                                          body);
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "\"s-1\"");

  const std::string lines = ReadFile(record);
  const auto http = lines.find(R"("event":"http")");
  ASSERT_NE(http, std::string::npos) << lines;
  const std::string line = lines.substr(lines.rfind('\n', http) + 1,
                                        lines.find('\n', http) - lines.rfind('\n', http) - 1);
  EXPECT_NE(line.find(R"("headers":["Host: 127.0.0.1","Corvane.api-Token: k1",)"
                      R"("content-type: application/json",)"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("body":"{\"deviceId\":\"abc\"}")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("session":"s-1")"), std::string::npos) << line;

  ASSERT_TRUE(standin.Signal(SIGTERM));
  const auto exit = standin.Wait(kExitTimeout);
  ASSERT_TRUE(exit) << "still running after SIGTERM";
  EXPECT_TRUE(exit->ExitedWith(0));
  std::filesystem::remove_all(dir);
}

}  // namespace
