/*
 * Breaks a time down with localtime_s, which takes the result first.
 */
#include "base/local_time.h"

namespace dz {

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

}  // namespace dz
