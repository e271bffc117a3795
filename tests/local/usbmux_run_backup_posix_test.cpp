#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>
#include <fstream>
#include <optional>

#include "local/socket_file.h"
#include "local/usbmux_run_backup.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;

// What a path may hold: nothing, the socket file of a listener that has gone,
// or a live listener.
enum class At { kNothing, kDeadSocket, kListener };

// Puts `what` at `path`; a listener lives as long as the returned acceptor.
std::optional<stream_protocol::acceptor> Place(asio::io_context& io, const std::string& path,
                                               At what) {
  if (what == At::kNothing) return std::nullopt;
  std::optional<stream_protocol::acceptor> acceptor;
  acceptor.emplace(io, stream_protocol::endpoint(path));
  if (what == At::kDeadSocket) acceptor.reset();  // the file stays
  return acceptor;
}

// After a run that ended without its restore, the daemon's socket is put back
// only when the daemon still listens on it and nobody listens at the socket
// path: after a restarted daemon, the old daemon's dead socket must not
// replace the new one's.
TEST(UsbmuxdRunBackup, PutsBackOnlyALiveBackupOverASocketNobodyListensOn) {
  const struct {
    const char* name;
    At backup, socket;
    bool restored;
  } cases[] = {
      {"daemon listening, no socket", At::kListener, At::kNothing, true},
      {"daemon listening, the ended run's socket", At::kListener, At::kDeadSocket, true},
      {"daemon restarted", At::kDeadSocket, At::kListener, false},
      {"both listening", At::kListener, At::kListener, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const UsbmuxdPaths paths{dir / "usbmuxd", dir / "usbmuxd.orig"};
    asio::io_context io;
    auto backup = Place(io, paths.backup, c.backup);
    auto socket = Place(io, paths.socket, c.socket);
    std::ofstream(paths.Lock()) << "";  // left by the ended run
    const auto backup_file = IdentifyFile(paths.backup);
    const auto socket_file = IdentifyFile(paths.socket);

    UsbmuxdRunBackup run(paths);
    ::testing::internal::CaptureStderr();
    Status backed_up = run.Backup();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("back in place: the run that made it has ended.") != std::string::npos,
              c.restored)
        << said;
    if (c.restored) {
      // Put back, then moved aside again by this run.
      ASSERT_TRUE(backed_up) << backed_up.error().Text();
      EXPECT_EQ(IdentifyFile(paths.backup), backup_file);
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(run.Restore());
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(IdentifyFile(paths.socket), backup_file);
    } else {
      EXPECT_FALSE(backed_up);
      EXPECT_EQ(IdentifyFile(paths.socket), socket_file);
      EXPECT_EQ(IdentifyFile(paths.backup), backup_file);
    }
  }
}

// A backup path too long for a socket address holds no listener: it is left
// alone, and the refusal of an existing backup stands.
TEST(UsbmuxdRunBackup, LeavesABackupPathTooLongForASocketAlone) {
  testing::TempDir dir;
  const UsbmuxdPaths paths{dir / "usbmuxd", dir / std::string(120, 'b')};
  std::ofstream(paths.backup) << "daemon";
  std::ofstream(paths.Lock()) << "";
  UsbmuxdRunBackup run(paths);
  EXPECT_FALSE(run.Backup());
  EXPECT_TRUE(std::filesystem::exists(paths.backup));
}

}  // namespace
}  // namespace dz::local
