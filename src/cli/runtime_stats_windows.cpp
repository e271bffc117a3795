#include "cli/runtime_stats.h"

namespace dz::cli {

// No user-defined signal reaches a Windows console program, so nothing could
// ask for the dump: there is no task to start.
void RuntimeStats(const boost::asio::any_io_executor&) {}

}  // namespace dz::cli
