#pragma once
// The individual conversion paths behind bgra_to_nv12, so each one the CPU can run is checked
// against the plain form (the public entry only ever takes the best one).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "color/nv12.hpp"

namespace tavrino::color::detail {

enum class Nv12Path { scalar, sse2, avx2 };

const char* nv12_path_name(Nv12Path path);

// The paths this build and CPU can run, plain form first, the one bgra_to_nv12 uses last.
std::vector<Nv12Path> nv12_paths_available();

// Same contracts as the two bgra_to_nv12 forms; `path` must be one of nv12_paths_available().
bool bgra_to_nv12_via(Nv12Path path, const std::uint8_t* src, std::size_t src_len, std::uint32_t width,
                      std::uint32_t height, std::vector<std::uint8_t>& out);
bool bgra_to_nv12_via(Nv12Path path, const BgraView& src, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                      std::size_t uv_stride);

}  // namespace tavrino::color::detail
