#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace dz {
namespace {

// A decision made far above the failure sees the kind it was made with; a
// wrapper that names its own kind wins, and no text changes on the way.
TEST(ErrorKind, TravelsThroughWrappersUnlessAWrapperSetsItsOwn) {
  const Error refused("ssh: unable to authenticate", ErrorKind::kRefused);
  const Error wrapped = MakeError("ssh: handshake failed: %w", refused);
  EXPECT_EQ(wrapped.Kind(), ErrorKind::kRefused);
  EXPECT_EQ(Error("outer", wrapped).Kind(), ErrorKind::kRefused);
  EXPECT_EQ(wrapped.Text(), "ssh: handshake failed: ssh: unable to authenticate");

  const Error ended = MakeError("Error starting CDP tunnel: %w", Error("websocket: bad handshake"))
                          .WithKind(ErrorKind::kSessionEnded);
  EXPECT_EQ(ended.Kind(), ErrorKind::kSessionEnded);
  EXPECT_EQ(ended.Cause()->Kind(), ErrorKind::kOther);
  EXPECT_EQ(ended.Text(), "Error starting CDP tunnel: websocket: bad handshake");

  EXPECT_EQ(MakeError("formatted %s", "only").Kind(), ErrorKind::kOther);
  EXPECT_EQ(Error().Kind(), ErrorKind::kOther);
}

}  // namespace
}  // namespace dz
