/*
 * Checks byte count formatting against a table of counts and expected texts, covering unit
 * changes, rounding and the largest int64_t. Trailing zeros are dropped, as in 1.5KB.
 */
#include "base/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace dz {
namespace {

TEST(FormatByteSize, ThreeSignificantFiguresWithDecimalUnits) {
  const struct {
    int64_t count;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1, "1B"},
      {999, "999B"},
      {1000, "1KB"},
      {1005, "1KB"},  // held just below 1.005
      {1234, "1.23KB"},
      {1235, "1.24KB"},  // held just above 1.235
      {1500, "1.5KB"},
      {9995, "9.99KB"},
      {12345, "12.3KB"},
      {99950, "100KB"},
      {123456, "123KB"},
      {999499, "999KB"},
      {999500, "1MB"},  // rounding carries into the next unit
      {1536000, "1.54MB"},
      {999999999, "1GB"},
      {2147483648, "2.15GB"},
      {1099511627776, "1.1TB"},
      {1000000000000000000, "1XB"},
      {std::numeric_limits<int64_t>::max(), "9.22XB"},
  };
  // The count is streamed into the assertion so that a failure names its row, and EXPECT_EQ lets
  // the remaining rows run.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatByteSize(c.count), c.text) << c.count;
  }
}

}  // namespace
}  // namespace dz
