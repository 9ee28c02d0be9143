/*
 * Runs the samples through a two-state recurrence and combines the final states into a squared
 * magnitude, which is not divided by the sample count.
 */
#include "support/signal.hpp"

#include <cmath>
#include <numbers>

namespace tavrino::test {

double goertzel_power(const std::vector<double>& x, double frequency, double rate) {
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

}  // namespace tavrino::test
