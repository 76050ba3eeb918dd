// The input encoding of the plug-in fuzz targets: a byte string decoded into
// the arguments of one call, so that mutations change counts, kinds, ranks,
// dimensions and values rather than bytes of a text. fuzz/plugin_seeds.py
// writes the same encoding from the shipped request files.
//
//   byte 0     bits 0-1: result count change (0, 0, +1, -1 from the function's own)
//              bits 2-3: argument count change, the same way
//   per argument:
//     kind     byte; 6 (mod 8) is a text, anything else a real value
//     text:    length byte, then that many bytes
//     real:    rank byte (2 + byte mod 7 dimensions), then each dimension as one
//              byte (0..254) or 255 followed by 4 bytes, little-endian, masked
//              to 0..INT_MAX; then one element code per real:
//                0..63     a value of kSpecial
//                64..191   the integer code - 128
//                192..254  (code - 192) / 4 - 4, quarters from -4 to 11.5
//                255       the next 8 bytes, a little-endian IEEE double
//   Missing bytes read as 0. A value of more than kMaxReals reals, or one that
//   would take the input past kMaxInputReals, becomes a 1 x 1 matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "sci_host.h"

namespace fuzz {

inline constexpr std::size_t kMaxReals = 1 << 14;
inline constexpr std::size_t kMaxInputReals = 1 << 15;

inline constexpr double kSpecial[64] = {
    0.0, -0.0, 1.0, 0.5, 2.0, 1.5, 0.7, 0.25, 0.75, 0.3, -1.0, -0.5, -0.6, 3.0, 6.0, 8.0,
    7.0, 9.0, 98.0, 99.0, 100.0, 101.0, 20.0, 30.0, 40.0, -30.0, 1.25, 2.5, 4.5, 1e-3, 1e3,
    1e6,
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(), 1e300, -1e300, 1e-300, 2147483647.0,
    2147483648.0, -2147483648.0, -2147483649.0, 2147483647.5, 4294967296.0,
    9.2233720368547758e18, -9.2233720368547758e18, 1e15, 1e9, 1e-9, 0.1, 0.9, 0.2,
    0.20000000000000007, 32767.0, 32768.0, 214013.0, 1.0 / 32767.0, 65536.0};

/// Argument and result counts a function is called with in a build.
struct Counts {
  int args = 0;
  int results = 0;
};

inline Counts CountsOf(std::string_view function, scihost::Build build) {
  if (function == "topo") return {19, 4};
  if (function == "qorg") return {11, 3};
  if (function == "sizorg") return {build == scihost::Build::Windows ? 22 : 20, 8};
  if (function == "PSO_fit") return {12, 6};
  return {};
}

struct PluginCall {
  std::vector<scihost::Value> args;
  int results = 0;
};

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  void Bytes(void* out, std::size_t n) {
    auto* o = static_cast<uint8_t*>(out);
    for (std::size_t k = 0; k < n; ++k) o[k] = Byte();
  }
  bool AtEnd() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

inline double ReadReal(Reader& in) {
  const uint8_t code = in.Byte();
  if (code < 64) return kSpecial[code];
  if (code < 192) return static_cast<double>(static_cast<int>(code) - 128);
  if (code < 255) return (code - 192) / 4.0 - 4.0;
  uint8_t bytes[8];
  in.Bytes(bytes, 8);
  uint64_t bits = 0;
  for (int k = 7; k >= 0; --k) bits = (bits << 8) | bytes[k];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline int ReadDim(Reader& in) {
  const uint8_t b = in.Byte();
  if (b < 255) return b;
  uint8_t bytes[4];
  in.Bytes(bytes, 4);
  const uint32_t v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
  return static_cast<int>(v & 0x7fffffffu);
}

inline scihost::Value ReadValue(Reader& in, std::size_t* realsLeft) {
  const uint8_t kind = in.Byte();
  if (kind % 8 == 6) {
    std::string text(in.Byte(), '\0');
    for (char& c : text) c = static_cast<char>(in.Byte());
    return scihost::Value::Text(text);
  }
  const int rank = 2 + in.Byte() % 7;
  std::vector<int> dims(static_cast<std::size_t>(rank));
  double count = 1;
  for (int& d : dims) {
    d = ReadDim(in);
    count *= d;
  }
  if (count > static_cast<double>(kMaxReals) || count > static_cast<double>(*realsLeft))
    dims = {1, 1};
  scihost::Value v;
  v.dims = dims;
  v.data.resize(v.Count());
  *realsLeft -= v.data.size();
  for (double& x : v.data) x = ReadReal(in);
  return v;
}

inline PluginCall DecodePluginCall(std::string_view function, scihost::Build build,
                                   const uint8_t* data, std::size_t size) {
  static constexpr int kChange[4] = {0, 0, 1, -1};
  Reader in(data, size);
  const uint8_t counts = in.Byte();
  const Counts base = CountsOf(function, build);
  PluginCall call;
  call.results = base.results + kChange[counts & 3];
  const int args = base.args + kChange[(counts >> 2) & 3];
  std::size_t realsLeft = kMaxInputReals;
  for (int k = 0; k < args; ++k) call.args.push_back(ReadValue(in, &realsLeft));
  return call;
}

}  // namespace fuzz
