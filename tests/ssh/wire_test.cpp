#include "ssh/wire.h"

#include <gtest/gtest.h>

namespace dz::ssh {
namespace {

TEST(WireTest, WritesAndReadsBackEveryType) {
  Bytes out;
  WireWriter w(out);
  w.Byte(7);
  w.Bool(true);
  w.Uint32(0xDEADBEEF);
  w.Uint64(0x0102030405060708);
  w.String("abc");
  w.NameList({"a", "bc"});
  w.NameList({});

  WireReader r(out);
  EXPECT_EQ(r.Byte(), 7);
  EXPECT_EQ(r.Bool(), true);
  EXPECT_EQ(r.Uint32(), 0xDEADBEEFu);
  EXPECT_EQ(r.Uint64(), 0x0102030405060708u);
  EXPECT_EQ(r.Text(), "abc");
  EXPECT_EQ(r.NameList(), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(r.NameList(), std::vector<std::string>{});
  EXPECT_TRUE(r.Empty());
  EXPECT_FALSE(r.Byte());
}

// RFC 4251 section 5 examples, plus leading zeros that must be dropped.
TEST(WireTest, MpintEncoding) {
  struct Case {
    Bytes magnitude;
    Bytes wire;
  } cases[] = {
      {{}, {0, 0, 0, 0}},
      {{0, 0}, {0, 0, 0, 0}},
      {{0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7},
       {0, 0, 0, 8, 0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7}},
      {{0x80}, {0, 0, 0, 2, 0x00, 0x80}},
      {{0x00, 0x7f}, {0, 0, 0, 1, 0x7f}},
  };
  for (const Case& c : cases) {
    Bytes out;
    WireWriter(out).MpintFromBytes(c.magnitude);
    EXPECT_EQ(out, c.wire);
    WireReader r(out);
    auto back = r.MpintPositive();
    ASSERT_TRUE(back);
    Bytes stripped(c.magnitude.begin(), c.magnitude.end());
    while (!stripped.empty() && stripped[0] == 0) stripped.erase(stripped.begin());
    EXPECT_EQ(Bytes(back->begin(), back->end()), stripped);
  }
  Bytes negative = {0, 0, 0, 1, 0x80};
  EXPECT_FALSE(WireReader(negative).MpintPositive());
}

TEST(WireTest, ShortInputFailsWithoutMovingOrOverreading) {
  const Bytes cases[] = {
      {},
      {0, 0, 0},
      {0, 0, 0, 5, 'a', 'b'},         // string longer than the input
      {0xff, 0xff, 0xff, 0xff, 'a'},  // length near 2^32
  };
  for (const Bytes& in : cases) {
    WireReader r(in);
    EXPECT_FALSE(r.String());
    EXPECT_FALSE(r.NameList());
    EXPECT_EQ(r.Remaining(), in.size());
    if (in.size() < 8) {
      EXPECT_FALSE(r.Uint64());
    }
  }
}

}  // namespace
}  // namespace dz::ssh
