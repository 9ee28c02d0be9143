#include "util/utf8.hpp"

#include <cstddef>

namespace tavrino::util {

namespace {

// The sequence starting at `i`: whether it is well-formed, and how many bytes it takes (for an
// ill-formed one, its maximal invalid subpart, at least one byte).
struct Sequence {
  bool valid;
  std::size_t length;
};

Sequence scan(std::string_view in, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return {true, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return {false, 1};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= in.size()) break;
    const unsigned char c = byte(j);
    const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (c < min || c > max) break;
  }
  return {j - i == need + 1, j - i};
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = scan(s, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const Sequence seq = scan(in, i);
    if (seq.valid) out.append(in.substr(i, seq.length));
    else out += kReplacement;
    i += seq.length;
  }
  return out;
}

}  // namespace tavrino::util
