#include "base/step_trace.h"

#include "base/duration_text.h"

namespace dz {
namespace {

std::chrono::steady_clock::rep Now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

StepTrace::StepTrace(std::shared_ptr<Logger> logger) : logger_(std::move(logger)), began_(Now()) {}

void StepTrace::Restart() { began_ = Now(); }

void StepTrace::Step(std::string_view what) const {
  if (!logger_->Debug) return;
  const std::chrono::steady_clock::duration since(Now() - began_.load());
  logger_->Debugf("Step %s after %s", std::string(what), FormatDuration(since));
}

}  // namespace dz
