// Writing host values as Scilab statements that rebuild them exactly.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "sci_host.h"

namespace pk::scilab {

/// A real as Scilab reads it back bit for bit.
inline std::string SceReal(double v) {
  if (std::isnan(v)) return "%nan";
  if (std::isinf(v)) return v > 0 ? "%inf" : "-%inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string SceQuoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\'') out += c;
    out += c;
  }
  return out + "\"";
}

/// Statements that set variable `name` to the value, with its dimensions.
inline std::string SceAssign(const std::string& name, const scihost::Value& v) {
  if (v.kind == scihost::Value::Kind::Text) return name + " = " + SceQuoted(v.text) + ";\n";
  std::string dims;
  for (std::size_t i = 0; i < v.dims.size(); ++i) {
    if (i) dims += ", ";
    dims += std::to_string(v.dims[i]);
  }
  if (v.data.empty()) return name + " = zeros(" + dims + ");\n";
  std::string out = name + " = zeros(1, " + std::to_string(v.data.size()) + ");\n";
  for (std::size_t at = 0; at < v.data.size(); at += 32) {
    const std::size_t end = std::min(v.data.size(), at + 32);
    out += name + "(" + std::to_string(at + 1) + ":" + std::to_string(end) + ") = [";
    for (std::size_t i = at; i < end; ++i) {
      if (i > at) out += ", ";
      out += SceReal(v.data[i]);
    }
    out += "];\n";
  }
  return out + name + " = matrix(" + name + ", [" + dims + "]);\n";
}

}  // namespace pk::scilab
