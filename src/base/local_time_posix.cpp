/*
 * Breaks a time down with localtime_r, which fills the caller's own struct.
 */
#include "base/local_time.h"

namespace dz {

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace dz
