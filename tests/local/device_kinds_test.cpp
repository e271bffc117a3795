#include <gtest/gtest.h>

#include "local/device_kind.h"

namespace dz::local {
namespace {

// The command names the program answers to, and what the service is asked
// for: a wrong path would create a session for the other kind of device.
TEST(FindDeviceKind, MapsEachCommandToItsKind) {
  const struct {
    const char* command;
    const char* create_path;
    bool changes_machine;
  } cases[] = {
      {"android", "/connect/vezavevuveri/android", false},
      {"ios", "/connect/vezavevuveri/ios", true},
  };
  for (const auto& c : cases) {
    const DeviceKind* kind = FindDeviceKind(c.command);
    ASSERT_NE(kind, nullptr) << c.command;
    EXPECT_EQ(kind->Command(), c.command);
    EXPECT_EQ(kind->CreatePath(), c.create_path);
    EXPECT_EQ(kind->ChangesMachine(), c.changes_machine) << c.command;
  }
  for (const char* other : {"", "iosrestore", "IOS", "Android", "android "}) {
    EXPECT_EQ(FindDeviceKind(other), nullptr) << other;
  }
}

}  // namespace
}  // namespace dz::local
