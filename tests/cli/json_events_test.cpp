#include "cli/json_events.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace dz::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(JsonEvents, TimesInUtc) {
  const struct {
    std::int64_t since_epoch_ms;
    std::string text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1798761599999, "2026-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rfc3339Utc(system_clock::time_point(milliseconds(c.since_epoch_ms))), c.text);
  }
}

// Every line is one JSON object with the schema, the time and the event in
// front, whatever the texts in its fields hold.
TEST(JsonEvents, EachEventIsOneObjectOnOneLine) {
  std::string out;
  JsonEventWriter events([&](std::string_view line) { out += line; },
                         [] { return system_clock::time_point(milliseconds(951782400123)); });
  events.Write("device_ready", {{"serial", std::string("127.0.0.1:40123")}});
  events.Write("tunnel_down",
               {{"cause", std::string("adb said \"no\"\n\x1b[2J")}, {"attempt", std::int64_t{3}}});
  events.Write("ending");

  std::vector<boost::json::object> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    boost::system::error_code ec;
    auto value = boost::json::parse(out.substr(at, end - at), ec);
    ASSERT_FALSE(ec) << out.substr(at, end - at);
    ASSERT_TRUE(value.is_object());
    lines.push_back(value.as_object());
  }
  EXPECT_EQ(at, out.size());
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.at("schema"), kJsonEventSchema);
    EXPECT_EQ(line.at("time"), "2000-02-29T00:00:00.123Z");
  }
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "{\"schema\":1,\"time\":\"2000-02-29T00:00:00.123Z\",\"event\":\"device_ready\","
            "\"serial\":\"127.0.0.1:40123\"}");
  EXPECT_EQ(lines[1].at("event"), "tunnel_down");
  EXPECT_EQ(lines[1].at("cause"), "adb said \"no\"\n\x1b[2J");
  EXPECT_EQ(lines[1].at("attempt"), 3);
  EXPECT_EQ(lines[2].size(), 3u);
}

}  // namespace
}  // namespace dz::cli
