// Validation. A plant is refused for what topo or the host would refuse (a
// shape, a count out of range, a growth or age count of topo's outside
// 1..N, an order past S - 1, a pattern read past its last step, the stack)
// and for the values that make a result NaN, infinite or negative (a divisor
// or allometric coefficient not above 0, a share outside 0..1, a negative
// production, strength, zone size or organ number). Every other plant the
// kernels define passes: a fractional next age, presence values by
// truncation, no reiteration for G <= 0. Nothing is formatted until a check
// fails: a plant that passes costs no text.
#include "plant.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>

#include "plant_detail.h"
#include "topo_arithmetic.h"

namespace pk::plant {

std::size_t SimulationStackBytes(int N, int P, int S) {
  // What the host stores for a variable: a hypermatrix's header and
  // dimensions, its reals, and the gap after it.
  const auto var = [](std::initializer_list<double> dims) {
    double reals = 1;
    for (double d : dims) reals *= d;
    return 148.0 + 4.0 * static_cast<double>(dims.size()) + 8.0 * reals +
           static_cast<double>(scihost::kVariableGapBytes) + 8.0;
  };
  const double n = N, p = P, s = S, k = kOrganKinds;
  // topo's arguments, then its six arrays in order; its four results stay
  // bound where it built them.
  const double args = var({kZoneRows, p, kZones}) + var({k, 5, p}) + var({kZoneRows, kSteps, p}) +
                      16 * var({p, kZones});
  const double results = var({p, n, n, n, p, s}) + var({p, n, n, n, s}) + var({p, n, n, s}) +
                         var({k, p, n, n, n, p, s});
  const double work = var({k, n, s}) + var({k, 1, 1});
  // Then, above them, the keys, the weights and the in/out arrays of qorg
  // and sizorg, and the small arguments.
  const double stored = var({p, n, n, n}) + var({p, n, n}) + var({k, p, n, n}) +
                        var({k - 1, p, n, n}) + var({p, n, n, n}) + var({k - 1, p, n}) +
                        6 * var({p, n, n}) + 2 * var({p, n, n, n}) + 20 * var({p, n});
  const double peak = args + results + std::max(work, stored);
  return peak > 1e18 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(peak);
}

namespace {

using detail::DimsText;
using detail::Floor;
using detail::Nearest;
using detail::Real;
using detail::Trunc;

/// The first check that fails throws its message.
struct Invalid {
  std::string what;
};

std::string Num(double v) { return detail::ValueText(v); }

std::string At(Param p, std::initializer_list<int> index) {
  return detail::ElementPath(p, std::span<const int>(index.begin(), index.size()));
}

enum class Bound { AtLeastZero, AboveZero, Share, WholeAtLeastZero };

bool Holds(Bound b, double v) {
  switch (b) {
    case Bound::AtLeastZero:
      return v >= 0;
    case Bound::AboveZero:
      return v > 0;
    case Bound::Share:
      return v >= 0 && v <= 1;
    case Bound::WholeAtLeastZero:
      return v >= 0 && v == std::floor(v);
  }
  return false;
}

struct ValueRule {
  Param param;
  Bound bound;
  const char* expected;  ///< the message after "path[index] = value: "
};

// The values the kernels compute with but whose results would be NaN,
// infinite or negative; topo's other parameters take any finite value.
constexpr ValueRule kValueRules[] = {
    {Param::E, Bound::AtLeastZero, "zone sizes cannot be negative (the organ counts would be)"},
    {Param::Q, Bound::AtLeastZero, "organ numbers cannot be negative (the organ counts would be)"},
    {Param::lambda, Bound::Share, "a share from 0 to 1 expected (the spread amounts would be negative)"},
    {Param::q, Bound::AtLeastZero, "the biomass produced cannot be negative (the amounts would be)"},
    {Param::strength, Bound::AtLeastZero, "sink strengths cannot be negative (the amounts would be)"},
    {Param::expansion, Bound::WholeAtLeastZero, "a whole number of cycles, 0 or more, expected"},
    {Param::r0, Bound::AboveZero, "a divisor above 0 expected (the sizes would be infinite, NaN or negative)"},
    {Param::r2, Bound::AboveZero, "a divisor above 0 expected (the sizes would be infinite, NaN or negative)"},
    {Param::r3, Bound::AboveZero, "a divisor above 0 expected (the sizes would be infinite, NaN or negative)"},
    {Param::r4, Bound::AboveZero, "a divisor above 0 expected (the sizes would be infinite, NaN or negative)"},
    {Param::c1, Bound::AboveZero, "an allometric coefficient above 0 expected (the sizes would be infinite or NaN)"},
    {Param::c2, Bound::AboveZero, "an allometric coefficient above 0 expected (the sizes would be infinite or NaN)"},
};

[[noreturn]] void Refuse(const Plant& plant, Param p, std::size_t k, const std::string& expected) {
  const Array& a = plant[p];
  const std::vector<int> index = detail::IndexOf(a, k);
  throw Invalid{detail::ElementPath(p, index) + " = " + Num(a.data[k]) + ": " + expected};
}

// A count: one whole number from lo to hi.
void CheckCount(const Plant& plant, Param p, int lo, int hi) {
  const Array& a = plant[p];
  if (a.data.size() != 1 || !a.dims.empty())
    throw Invalid{std::string(FieldOf(p).path) + ": a number expected, got " + DimsText(a.dims)};
  const double v = a.data[0];
  if (!(std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi))
    throw Invalid{std::string(FieldOf(p).path) + " = " + Num(v) + ": a whole number from " + std::to_string(lo) +
                  " to " + std::to_string(hi) + " expected"};
}

bool HasDims(const Field& f, const Array& a, int N, int P) {
  if (a.dims.size() != f.shape.size() || a.data.size() != a.Count()) return false;
  for (std::size_t d = 0; d < f.shape.size(); ++d) {
    const int want = f.shape[d] == kByCycles ? N : f.shape[d] == kByAges ? P : f.shape[d];
    if (a.dims[d] != want) return false;
  }
  return true;
}

[[noreturn]] void RefuseDims(const Field& f, const Array& a, int N, int P) {
  std::string counts;
  for (int d : f.shape)
    if (d == kByCycles && counts.find("N =") == std::string::npos)
      counts += (counts.empty() ? "" : ", ") + std::string("N = ") + std::to_string(N);
    else if (d == kByAges && counts.find("P =") == std::string::npos)
      counts += (counts.empty() ? "" : ", ") + std::string("P = ") + std::to_string(P);
  throw Invalid{std::string(f.path) + ": " + DimsText(ExpectedDims(f, N, P)) + " expected" +
                (counts.empty() ? "" : " (" + counts + ")") + ", got " +
                (a.data.empty() && a.dims.empty() ? "nothing" : DimsText(a.dims))};
}

// topo's growth, age and order counts for every substructure, computed in
// topo's own order and arithmetic, without its arrays: the first one that
// leaves its range is reported against the parameters that set it.
class Reach {
 public:
  explicit Reach(const Plant& plant)
      : p_(plant), N_(plant.N()), P_(plant.P()), S_(plant.S()), windows_(plant.build == scihost::Build::Windows) {}

  void Check() {
    for (int j = 0; j < P_; ++j) lambda_[j] = V(Param::T, j);
    for (int j = P_ - 1; j >= 0; --j) {
      const double x = V(Param::X, j);
      if (x > j + 1 && x <= P_) lambda_[j] += lambda_[Trunc(x) - 1];
    }
    for (int j = P_ - 1; j >= 0; --j) {
      Tj_ = V(Param::T, j);
      truncTj_ = Trunc(Tj_);
      lambdaJ_ = lambda_[j];
      wReiter_ = p_[Param::E].At({j, j}) * p_[Param::Q].At({j, 3, j});
      for (int n = 0; n < N_; ++n) {
        OwnUnits(j, n);
        for (int m = 0; m <= n; ++m) {
          Laterals(j, m, n);
          Reiteration(j, m, n);
        }
      }
    }
  }

 private:
  double V(Param p, int j) const { return p_[p].data[static_cast<std::size_t>(j)]; }
  double Presence(int y, long long at, int j) const {
    return p_[Param::L].data[(static_cast<std::size_t>(j) * kZoneRows + static_cast<std::size_t>(y)) * kSteps +
                             static_cast<std::size_t>(at)];
  }

  [[noreturn]] void PastPattern(long long at, int j, int y, const std::string& why) const {
    throw Invalid{At(Param::L, {j, y}) + ": topo would read creation step " + std::to_string(at) +
                  ", past the last one (" + std::to_string(kSteps - 1) + "): " + why};
  }

  void OwnUnits(int j, int n) const {
    for (int s = 0; s < S_; ++s) {
      for (int k = 0; k < kOrganKinds; ++k) {
        if (!(k <= 1 || k == 3 || k == 4)) continue;
        const double R0 = p_[Param::R].At({j, k, 0});
        const double R1 = p_[Param::R].At({j, k, 1});
        const double R2 = p_[Param::R].At({j, k, 2});
        for (int a = 0; a <= n; ++a) {
          const long long x = n - a + 1;
          if (!(R1 <= Real(x) && Real(x) < R2 + R0 - 1)) continue;
          long long at = k <= 1 ? n - a : n - a + 1;
          if (!windows_ && k >= 3) at += s;
          if (at > kSteps - 1)
            PastPattern(at, j, k <= 1 ? 0 : k - 2,
                        "the organs of kind " + std::to_string(k) + " live from " +
                            At(Param::R, {j, k, 1}) + " = " + Num(R1) + " to " + At(Param::R, {j, k, 2}) +
                            " + " + At(Param::R, {j, k, 0}) + " - 1 = " + Num(R2 + R0 - 1) +
                            " cycles at N = " + std::to_string(N_) + ", S = " + std::to_string(S_));
        }
      }
    }
  }

  std::string Delay(int i) const {
    return " (" + At(Param::delta0, {i}) + " = " + Num(V(Param::delta0, i)) + ", " +
           At(Param::delta1, {i}) + " = " + Num(V(Param::delta1, i)) + ", " + At(Param::T, {i}) +
           " = " + Num(V(Param::T, i)) + ")";
  }

  std::string LateralsOf(int i, int j) const {
    return ": the laterals of age " + std::to_string(i) + " on age " + std::to_string(j) + " would reach ";
  }

  [[noreturn]] void LateralCount(int i, int j, const char* count, long long value) const {
    throw Invalid{At(Param::rho, {i}) + " = " + Num(V(Param::rho, i)) + LateralsOf(i, j) + count + " " +
                  std::to_string(value) + " > N = " + std::to_string(N_) + Delay(i)};
  }

  void Laterals(int j, int m, int n) const {
    const long long t = n + 1;
    const long long h0 = n - truncTj_ + 1 > 0 ? Trunc(Real(t) - Tj_ + 1) : 1;
    for (long long h = h0 - 1; j + 1 < P_ && h <= m; ++h) {
      for (int i = j + 1; i < P_; ++i) {
        const long long beta = h - h0 + 1;
        double d;
        if (V(Param::phi, j) == 0) {
          d = Real(Nearest(Real(beta) * V(Param::delta1, i) + V(Param::delta0, i)));
        } else {
          d = Real(Nearest(Real(beta) * (V(Param::delta1, i) - 1)));
          if (Real(beta) > V(Param::T, i)) d = d + Real(beta) - V(Param::T, i);
          if (d >= 0)
            d = d + V(Param::delta0, i);
          else
            d = V(Param::delta0, i);
        }
        const long long u = Floor((Real(h) - d) * V(Param::rho, i));
        long long z = u;
        if (Real(Trunc(Real(h) + lambdaJ_ - Real(m + 1))) < lambda_[i] && V(Param::phi, j) == 1)
          z = Floor((Real(t) + lambda_[i] - lambdaJ_ - d) * V(Param::rho, i));
        if (!(u > 0 && z > 0 &&
              (Real(z) <= V(Param::T, i) + V(Param::tau, i) || V(Param::omega, i) != 1)))
          continue;
        const long long at = m - h;
        if (at > kSteps - 1)
          PastPattern(at, j, 3, "the laterals of age " + std::to_string(i) + " on age " +
                                    std::to_string(j) + " at N = " + std::to_string(N_));
        if (Trunc(Presence(3, at, j)) == 0) continue;
        if (u > N_) LateralCount(i, j, "growth count", u);
        if (z > N_) LateralCount(i, j, "age count", z);
        const long long q0 = std::max(1LL, Trunc(Real(t) - Tj_));
        const long long z2Late = Trunc(Real(t) + lambda_[i] - lambdaJ_);
        for (long long qq = q0; qq <= u; ++qq) {
          const long long z2 =
              (lambda_[i] <= Real(Trunc(Real(qq) + lambdaJ_ - Real(m + 1))) || V(Param::phi, j) != 1)
                  ? qq
                  : z2Late;
          if (z2 < 1 || z2 > N_)
            throw Invalid{At(Param::T, {i}) + " = " + Num(V(Param::T, i)) + LateralsOf(i, j) + "age count " +
                          std::to_string(z2) + " of a running sum, outside 1..N = " + std::to_string(N_) +
                          " (the remaining life of age " + std::to_string(i) + " against age " +
                          std::to_string(j) + ", from T and X)"};
        }
      }
    }
  }

  void Reiteration(int j, int m, int n) const {
    const double G = V(Param::G, j);
    if (!(G > 0 && wReiter_ != 0)) return;
    const long long t = n + 1;
    const long long h1 = std::max(1LL, Trunc(Real(t) - Tj_ + 1));
    const long long h2 = std::max(1LL, Trunc(Real(t) - Tj_));
    const bool capAge = V(Param::psi, j) == 1;
    for (long long h = h1; h <= m + 1; ++h) {
      const long long beta = h - h2 - 1;
      const double d = Real(Nearest(Real(beta) * V(Param::delta1, j) + V(Param::delta0, j)));
      const long long u = Floor((Real(h - 1) - d) * V(Param::rho, j));
      long long z = u;
      if (Real(Trunc(Real(u) + lambdaJ_ - Real(m + 1))) < lambdaJ_ && capAge) z = n + 1;
      if (!(u > 0 && z > 0 && (V(Param::omega, j) != 1 || Real(u) <= Tj_ + V(Param::tau, j))))
        continue;
      const long long at = m - h + 1;
      if (at > kSteps - 1)
        PastPattern(at, j, 3, "the reiteration of age " + std::to_string(j) + " at N = " +
                                  std::to_string(N_));
      if (Trunc(Presence(3, at, j)) == 0) continue;
      if (u > N_)
        throw Invalid{At(Param::rho, {j}) + " = " + Num(V(Param::rho, j)) +
                      ": the reiteration of age " + std::to_string(j) +
                      " would reach growth count " + std::to_string(u) + " > N = " +
                      std::to_string(N_) + Delay(j)};
    }
  }

  const Plant& p_;
  const int N_, P_, S_;
  const bool windows_;
  double lambda_[kMaxAges] = {};
  double Tj_ = 0, lambdaJ_ = 0, wReiter_ = 0;
  long long truncTj_ = 0;
};

void CheckAll(const Plant& plant, std::size_t stackBytes, bool reachChecked = false) {
  CheckCount(plant, Param::N, 1, kMaxCycles);
  CheckCount(plant, Param::P, 1, kMaxAges);
  CheckCount(plant, Param::S, 1, kMaxOrders);
  const int N = plant.N(), P = plant.P(), S = plant.S();
  for (const Field& f : Fields()) {
    const Array& a = plant[f.param];
    if (!HasDims(f, a, N, P)) RefuseDims(f, a, N, P);
    for (std::size_t k = 0; k < a.data.size(); ++k)
      if (!std::isfinite(a.data[k]))
        throw Invalid{detail::NotFinite(detail::ElementPath(f.param, detail::IndexOf(a, k)), a.data[k])};
  }
  for (const ValueRule& rule : kValueRules) {
    const Array& a = plant[rule.param];
    for (std::size_t k = 0; k < a.data.size(); ++k)
      if (!Holds(rule.bound, a.data[k])) Refuse(plant, rule.param, k, rule.expected);
  }
  // The Windows build's kind-2 rule multiplies c2 by phi for the organs that
  // appeared up to cycle theta: some do once theta reaches 1.
  const double theta = plant.Number(Param::theta), phi = plant.Number(Param::phi_theta);
  if (plant.build == scihost::Build::Windows && theta >= 1 && !(phi > 0))
    throw Invalid{"sizes.phi = " + Num(phi) +
                  ": a factor above 0 expected, as the Windows build multiplies sizes.c2 by it for the "
                  "organs that appeared up to cycle sizes.theta = " + Num(theta) +
                  " (the sizes would be infinite or NaN)"};
  // A reiteration at order r reads order r + 1: an age that reiterates (its
  // buds of its own age weigh E[j][j] Q[j][3][j] != 0) needs more than G orders.
  for (int j = 0; j < P; ++j) {
    const double G = plant[Param::G].data[static_cast<std::size_t>(j)];
    const double w = plant[Param::E].At({j, j}) * plant[Param::Q].At({j, 3, j});
    if (G > 0 && w != 0 && !(G <= S - 1))
      throw Invalid{At(Param::G, {j}) + " = " + Num(G) + ": age " + std::to_string(j) +
                    " reiterates through " + Num(G) + " orders, which needs S of at least " + Num(std::ceil(G) + 1) + "; S = " +
                    std::to_string(S)};
  }
  // topo's largest array, the organ counts O, and its size on the stack.
  const double organs = 8.0 * P * N * N * N * P * S;
  if (organs > 2147483647.0 || 148.0 + 28 + 8 * organs > 2147483647.0)
    throw Invalid{"topo.N, topo.P, topo.S: topo's organ counts would hold " + Num(organs) +
                  " reals for N = " + std::to_string(N) + ", P = " + std::to_string(P) + ", S = " +
                  std::to_string(S) + ", more than a 32-bit size allows"};
  if (!reachChecked) Reach(plant).Check();
  if (stackBytes) {
    const std::size_t need = SimulationStackBytes(N, P, S);
    if (need > stackBytes)
      throw Invalid{"topo.N, topo.P, topo.S: a simulation of N = " + std::to_string(N) + ", P = " +
                    std::to_string(P) + ", S = " + std::to_string(S) + " needs " +
                    std::to_string((need + (1u << 20) - 1) >> 20) + " MB of the host's stack, which holds " +
                    std::to_string(stackBytes >> 20) + " MB"};
  }
}

}  // namespace

bool Validate(const Plant& plant, std::string* error, std::size_t stackBytes) {
  try {
    CheckAll(plant, stackBytes);
    return true;
  } catch (const Invalid& invalid) {
    *error = invalid.what;
    return false;
  }
}

bool ValidateLike(const Plant& plant, const Plant& valid, std::string* error, std::size_t stackBytes) {
  try {
    // topo's reach depends on the topo parameters alone: the same as valid's.
    CheckAll(plant, stackBytes, SameTopology(plant, valid));
    return true;
  } catch (const Invalid& invalid) {
    *error = invalid.what;
    return false;
  }
}

}  // namespace pk::plant
