#include "cli/ready_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace dz::cli {
namespace {

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadyFile, WrittenWholeReplacedAndRemoved) {
  testing::TempDir dir;
  const ReadyFile ready(dir / "ready");
  ASSERT_TRUE(ready.Write("127.0.0.1:40123"));
  EXPECT_EQ(Content(dir / "ready"), "127.0.0.1:40123\n");
  // Written again after a reconnect: the new content replaces the old.
  ASSERT_TRUE(ready.Write("127.0.0.1:40124"));
  EXPECT_EQ(Content(dir / "ready"), "127.0.0.1:40124\n");
  ASSERT_TRUE(ready.Remove());
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
  // Removing what is not there is no error.
  EXPECT_TRUE(ready.Remove());
  // Nothing but the file itself was ever left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ReadyFile, AFolderThatIsNotThereIsAnError) {
  testing::TempDir dir;
  const ReadyFile ready(dir / "missing/ready");
  const Status written = ready.Write("x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().Text().find("open " + (dir / "missing/ready.")), std::string::npos)
      << written.error().Text();
}

}  // namespace
}  // namespace dz::cli
