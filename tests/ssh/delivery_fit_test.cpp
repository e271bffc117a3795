#include "ssh/delivery_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace dz::ssh {
namespace {

// Forty answers for 32 KB each at 25 MB/s, 1.31 ms apart; `late` moves every
// other one later by that many seconds, so that it arrives just before the
// next, as answers that wait behind one another do.
std::vector<std::pair<double, double>> Answers(double late) {
  constexpr double kBytes = 32768;
  constexpr double kRate = 25e6;
  std::vector<std::pair<double, double>> answers;
  for (int i = 0; i < 40; ++i) {
    answers.emplace_back(i * kBytes / kRate + (i % 2 == 1 ? late : 0), (i + 1) * kBytes);
  }
  return answers;
}

TEST(DeliveryFit, FitsTheRateThroughAllTheAnswers) {
  struct Case {
    std::string name;
    std::vector<std::pair<double, double>> answers;
    std::optional<double> rate;
    double within;  // share of the rate
  };
  const std::vector<Case> cases = {
      {"steady", Answers(0), 25e6, 1e-9},
      {"bunched in twos", Answers(0.001), 25e6, 0.005},
      {"one answer", {{0.5, 1000}}, std::nullopt, 0},
      {"all at once", {{0.5, 1000}, {0.5, 2000}, {0.5, 3000}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    DeliveryFit fit;
    for (const auto& [at, delivered] : c.answers) fit.Add(at, delivered);
    EXPECT_EQ(fit.Count(), c.answers.size()) << c.name;
    const std::optional<double> rate = fit.Rate();
    ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.name;
    if (c.rate) {
      EXPECT_NEAR(*rate, *c.rate, *c.rate * c.within) << c.name;
    }
  }
}

// Over the same bunched answers, a rate taken between two of them, a round
// trip apart, is as much as 3 % off; the largest of them is what a filter of
// the largest sample would keep.
TEST(DeliveryFit, IsSteadierThanARateBetweenTwoAnswers) {
  const std::vector<std::pair<double, double>> answers = Answers(0.001);
  double largest = 0;
  for (std::size_t i = 0; i + 31 < answers.size(); ++i) {
    const auto& [from_at, from] = answers[i];
    const auto& [to_at, to] = answers[i + 31];
    largest = std::max(largest, (to - from) / (to_at - from_at));
  }
  EXPECT_GT(largest, 25e6 * 1.02);
  DeliveryFit fit;
  for (const auto& [at, delivered] : answers) fit.Add(at, delivered);
  EXPECT_LT(*fit.Rate(), 25e6 * 1.005);
  fit.Reset();
  EXPECT_EQ(fit.Count(), 0u);
  EXPECT_FALSE(fit.Rate());
}

}  // namespace
}  // namespace dz::ssh
