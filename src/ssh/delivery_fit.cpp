/*
 * Keeps running sums of answer times and byte counts, so the slope needs no stored answers.
 */
#include "ssh/delivery_fit.h"

namespace dz::ssh {

void DeliveryFit::Add(double at, double delivered) {
  if (count_ == 0) {
    first_at_ = at;
    first_delivered_ = delivered;
  }
  const double x = at - first_at_;
  const double y = delivered - first_delivered_;
  ++count_;
  last_x_ = x;
  sum_x_ += x;
  sum_y_ += y;
  sum_xx_ += x * x;
  sum_xy_ += x * y;
}

std::optional<double> DeliveryFit::Rate() const {
  const auto n = static_cast<double>(count_);
  const double spread = n * sum_xx_ - sum_x_ * sum_x_;
  // Two answers at the same moment give a spread of 2*0 - 0*0 = 0.
  if (count_ < 2 || spread <= 0) return std::nullopt;
  return (n * sum_xy_ - sum_x_ * sum_y_) / spread;
}

}  // namespace dz::ssh
