/*
 * Builds each time-stamped line in full before taking the lock, then hands it over in one call;
 * also ends the process.
 */
#include "base/logger.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/local_time.h"
#include "base/standard_error.h"

namespace dz {
namespace {

// A function-local static is built on first use, so logging also works during static
// initialisation.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void WriteLogLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTime(now);
  char stamp[32];
  const size_t stamp_len = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line;
  line.reserve(stamp_len + message.size() + 1);
  line.append(stamp, stamp_len);
  line.append(message);
  if (message.empty() || message.back() != '\n') line += '\n';

  std::lock_guard<std::mutex> lock(LogMutex());
  WriteStandardError(line);
}

void ExitProcess(int code) {
  // _Exit runs no static destructors or atexit handlers and may leave stdio buffers unwritten, so
  // flush first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace dz
