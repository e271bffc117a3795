#include "local/usbmux_run_backup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/logger.h"

namespace dz::local {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr const char* kRunEnding = "the run is ending: the usbmux socket stays in place";
// How long a run waits for the lock of another: long enough for one that is
// just ending (its lock is then held for a moment only), short enough not to
// hold up a start that has to be refused.
constexpr std::chrono::seconds kLockWait{1};
constexpr std::chrono::milliseconds kLockRetry{20};
constexpr const char* kRestoredAfterEndedRun =
    "Put the usbmux socket backup at %s back in place: the run that made it has ended.\n";

// The run lock, waiting up to kLockWait while another process holds it: null
// when it still does.
Result<std::unique_ptr<FileLock>> TakeRunLock(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    Result<std::unique_ptr<FileLock>> lock = FileLock::TryTake(path);
    if (!lock || *lock || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(kLockRetry);
  }
}

// Whether someone listens on the socket at `path`: a daemon or a live run,
// not the file that an ended one left behind.
bool AcceptsConnections(const std::string& path) {
  asio::io_context io;
  asio::local::stream_protocol::socket probe(io);
  error_code ec;
  probe.open(asio::local::stream_protocol(), ec);
  if (!ec) probe.non_blocking(true, ec);
  if (ec) return false;
  try {
    probe.connect(asio::local::stream_protocol::endpoint(path), ec);
  } catch (const boost::system::system_error&) {
    return false;  // too long for a socket address: nobody can listen there
  }
  // A full backlog still means a listener.
  return !ec || ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

UsbmuxdRunBackup::UsbmuxdRunBackup(UsbmuxdPaths paths) : paths_(std::move(paths)) {}

Status UsbmuxdRunBackup::Backup() {
  std::lock_guard lock(mutex_);
  if (ending_) return Error(kRunEnding, ErrorKind::kCancelled);
  // A lock held by another run means a live run, whether or not its backup is
  // there at this moment. Only a lock that cannot be had at all (no rights to
  // the folder, say) leaves the decision to the checks of the backup itself.
  Result<std::unique_ptr<FileLock>> run_lock = TakeRunLock(paths_.Lock());
  if (run_lock && !*run_lock) return UsbmuxdBackupExistsError(paths_);
  const bool locked = static_cast<bool>(run_lock);
  if (locked && (*run_lock)->Existed()) RestoreAfterEndedRun();
  Status backed_up = BackupUsbmuxdPath(paths_);
  // The backup refuses an existing backup path, so one there now is ours.
  moved_ = backed_up && UsbmuxPathExists(paths_.backup);
  if (locked) {
    if (moved_) {
      lock_ = std::move(*run_lock);
    } else {
      // No run of ours: the lock file must not claim one for the next.
      (*run_lock)->Remove();
    }
  }
  return backed_up;
}

void UsbmuxdRunBackup::RestoreAfterEndedRun() {
  // Only a backup that its daemon still listens on is worth putting back, and
  // only over a path nobody listens on (nothing, or the ended run's socket):
  // after a restarted daemon, the old one's dead socket would replace the
  // live one. Otherwise the backup's refusal stands.
  if (!AcceptsConnections(paths_.backup) || AcceptsConnections(paths_.socket)) return;
  std::remove(paths_.socket.c_str());
  if (std::rename(paths_.backup.c_str(), paths_.socket.c_str()) != 0) return;
  stdlog::Printf(kRestoredAfterEndedRun, paths_.backup);
}

Status UsbmuxdRunBackup::Restore() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  if (!moved_) return Ok();
  moved_ = false;
  Status restored = RestoreUsbmuxdPath(paths_);
  // A failed restore leaves the lock file: the next run puts the backup back.
  if (restored && lock_) lock_->Remove();
  lock_.reset();
  return restored;
}

UsbmuxdRunBackup& ProcessUsbmuxdRunBackup() {
  // Never destroyed: a shutdown thread may still use it while the process exits.
  static auto* backup = new UsbmuxdRunBackup();
  return *backup;
}

}  // namespace dz::local
