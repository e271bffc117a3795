// The ledger of a run's sessions: none created once the run ends, a creation
// on its way waited for, and every session handed out for deletion once.

#include "session/session_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dz::session {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

TEST(SessionLedger, EverySessionIsDeletedOnceAndNoneCreatedOnceTheRunEnds) {
  SessionLedger ledger;
  ASSERT_TRUE(ledger.BeginCreation());
  ledger.EndCreation("s-1");
  ASSERT_TRUE(ledger.BeginCreation());
  ledger.EndCreation("");  // a creation that failed leaves nothing to delete
  EXPECT_EQ(ledger.Current(), "s-1");
  ASSERT_TRUE(ledger.BeginCreation());
  ledger.EndCreation("s-2");
  EXPECT_EQ(ledger.Current(), "s-2");

  // The replaced session's deletion is claimed once, by whoever comes first.
  EXPECT_TRUE(ledger.BeginDeletion("s-1"));
  EXPECT_FALSE(ledger.BeginDeletion("s-1"));
  EXPECT_FALSE(ledger.BeginDeletion("s-9"));
  ledger.EndDeletion();

  EXPECT_EQ(ledger.EndRun(1s), Ids{"s-2"});
  EXPECT_TRUE(ledger.Ending());
  EXPECT_FALSE(ledger.BeginCreation());
  EXPECT_FALSE(ledger.BeginDeletion("s-2"));
  EXPECT_EQ(ledger.EndRun(1s), Ids{});
}

// The end of the run waits for what is on its way, within its limit.
TEST(SessionLedger, TheEndWaitsForACreationOnItsWayAndDeletesItsSession) {
  const struct {
    const char* name;
    std::chrono::milliseconds creation_takes;
    std::chrono::milliseconds limit;
    Ids deleted;
  } cases[] = {
      {"creation ends within the limit", 200ms, 5s, {"s-1", "s-2"}},
      {"creation outlasts the limit", 2s, 200ms, {"s-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionLedger ledger;
    ASSERT_TRUE(ledger.BeginCreation());
    ledger.EndCreation("s-1");
    ASSERT_TRUE(ledger.BeginCreation());
    std::thread creation([&] {
      std::this_thread::sleep_for(c.creation_takes);
      ledger.EndCreation("s-2");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ledger.EndRun(c.limit), c.deleted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit + 1s);
    creation.join();
  }
}

}  // namespace
}  // namespace dz::session
