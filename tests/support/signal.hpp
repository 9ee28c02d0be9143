#pragma once
// Measuring tones in recorded sound.
#include <vector>

namespace tavrino::test {

// Power of `frequency` in samples taken at `rate` (Goertzel).
double goertzel_power(const std::vector<double>& x, double frequency, double rate = 48000.0);

}  // namespace tavrino::test
