// Fixed-width little-endian fields of the viewer's binary files.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ramulo::detail {

// Reverses the four bytes on big-endian hosts only, so 0x11223344 becomes 0x44332211.
inline uint32_t SwapIfBig(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  return v;
}

inline uint32_t ReadU32(const std::byte* p) {
  uint32_t v;
  // The copy lets p have any alignment, which a cast to uint32_t pointer would not.
  std::memcpy(&v, p, 4);
  return SwapIfBig(v);
}

inline int32_t ReadI32(const std::byte* p) { return static_cast<int32_t>(ReadU32(p)); }

// The bytes are joined unsigned and only then made signed: FE FF gives 0xFFFE, which is -2.
inline int16_t ReadI16(const std::byte* p) {
  const auto lo = static_cast<uint16_t>(p[0]);
  const auto hi = static_cast<uint16_t>(p[1]);
  return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

inline float ReadF32(const std::byte* p) { return std::bit_cast<float>(ReadU32(p)); }

}  // namespace ramulo::detail
