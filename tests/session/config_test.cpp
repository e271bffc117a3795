#include "session/config.h"

#include <gtest/gtest.h>

#include <thread>

namespace dz::session {
namespace {

TEST(CanonicalHeaderKey, UpperCaseAfterHyphenOnlyForTokenNames) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"corvane.api-token", "Corvane.api-Token"},
      {"corvane.user", "Corvane.user"},
      {"corvane.deviceid-signature", "Corvane.deviceid-Signature"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x--y", "X--Y"},
      {"-a", "-A"},
      {"1abc", "1abc"},
      {"a_b~c", "A_b~c"},
      // A byte outside the token set leaves the whole name as it is.
      {"bad name", "bad name"},
      {"x-y:z", "x-y:z"},
      {"\xC3\xA9-a", "\xC3\xA9-a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.name), c.key) << c.name;
}

TEST(HeaderSet, SetReplacesAddAppendsUnderTheCanonicalName) {
  HeaderSet headers;
  headers.Add("x-a", "1");
  headers.Add("X-A", "2");
  EXPECT_EQ(headers.Values("x-a"), (std::vector<std::string>{"1", "2"}));
  headers.Set("x-A", "3");
  headers.Set("b", "4");
  const HeaderSet::Entries expected = {{"B", {"4"}}, {"X-A", {"3"}}};
  EXPECT_EQ(headers.Snapshot(), expected);
  EXPECT_TRUE(headers.Values("missing").empty());
}

TEST(ClientConfig, CopiesShareOneHeaderSet) {
  ClientConfig original;
  ClientConfig copy = original;
  copy.Server = "changed";
  copy.Headers->Set("content-type", "application/json");
  EXPECT_EQ(original.Server, "");
  EXPECT_EQ(original.Headers->Values("Content-Type"), std::vector<std::string>{"application/json"});
  // A fresh record starts with a set of its own.
  EXPECT_NE(ClientConfig().Headers, original.Headers);
}

TEST(HeaderSet, SnapshotsStayConsistentWhileWritersAppend) {
  HeaderSet headers;
  constexpr int kValues = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kValues; ++i) {
      headers.Add("a", std::to_string(i));
      headers.Add("b", std::to_string(i));
    }
  });
  // A snapshot is taken under one lock: "b" can never be ahead of "a".
  for (int i = 0; i < 200; ++i) {
    const HeaderSet::Entries entries = headers.Snapshot();
    if (entries.size() == 2) {
      EXPECT_GE(entries[0].second.size(), entries[1].second.size());
    }
  }
  writer.join();
  EXPECT_EQ(headers.Values("a").size(), static_cast<size_t>(kValues));
}

}  // namespace
}  // namespace dz::session
