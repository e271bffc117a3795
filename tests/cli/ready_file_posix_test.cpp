#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/ready_file.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

// A link planted at the path is replaced, never written through, and the file
// is its owner's alone whatever the file-creation mask allows.
TEST(ReadyFile, ReplacesALinkAndIsReadableByItsOwnerAlone) {
  testing::TempDir dir;
  std::ofstream(dir / "victim") << "keep";
  std::filesystem::create_symlink(dir / "victim", dir / "ready");
  const mode_t old_mask = ::umask(0);
  const Status written = ReadyFile(dir / "ready").Write("127.0.0.1:40123");
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().Text();
  struct stat st;
  ASSERT_EQ(::lstat((dir / "ready").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream victim(dir / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
}

}  // namespace
}  // namespace dz::cli
