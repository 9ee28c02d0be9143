#pragma once
// BGRA frames to NV12 (BT.601 studio range, integer arithmetic). These coefficients define the
// colours of every file the program writes.
//
// Layout: W = width & ~1, H = height & ~1; Y plane W x H (stride W), then H/2 rows of W bytes of
// interleaved U, V (one pair per 2 x 2 block). An odd last column or row of the source is
// dropped; source rows always advance by width * 4 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrino::color {

// Fills `out` (resized to W * H * 3 / 2; no allocation once it has that size). Returns false and
// leaves `out` untouched when `src_len` is shorter than width * height * 4.
bool bgra_to_nv12(const std::uint8_t* src, std::size_t src_len, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out);

// The plain one-pixel-at-a-time form of the same formula; the fast path must match it byte for
// byte.
bool bgra_to_nv12_scalar(const std::uint8_t* src, std::size_t src_len, std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t>& out);

}  // namespace tavrino::color
