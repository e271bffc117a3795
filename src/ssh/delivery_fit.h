#pragma once

// The rate at which a stretch of data was answered for, fitted by least
// squares through every answer of the stretch.
//
// Answers come in bunches, a packet's time or so early or late, and a rate
// taken between two of them is off by that much over the time between them.
// The largest of many such rates, which is what the send controller keeps,
// reads the bunching as speed, and a sender that paces at it builds a queue.
// A line through all the answers of a stretch is off by far less.
//
// Pure arithmetic on seconds and bytes from any fixed origin.

#include <cstddef>
#include <optional>

namespace dz::ssh {

class DeliveryFit {
 public:
  // An answer at `at` seconds, for `delivered` bytes in all.
  void Add(double at, double delivered);
  void Reset() { *this = DeliveryFit{}; }

  std::size_t Count() const { return count_; }
  // Seconds from the first answer to the last.
  double Span() const { return last_x_; }
  // Bytes per second, once two answers came at different times.
  std::optional<double> Rate() const;

 private:
  // Sums over the answers, each taken from the first one, so that they stay
  // small next to what the clock and the byte count have reached.
  double first_at_ = 0;
  double first_delivered_ = 0;
  std::size_t count_ = 0;
  double last_x_ = 0;
  double sum_x_ = 0;
  double sum_y_ = 0;
  double sum_xx_ = 0;
  double sum_xy_ = 0;
};

}  // namespace dz::ssh
