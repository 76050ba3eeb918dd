// Topology of the simulated plant: the interface routine inttopo, which
// checks and fetches the 19 arguments and builds the six arrays at stack
// positions 20 to 25, and the kernel topo, which counts for every
// substructure its growth units per physiological age and its organs per
// organ kind, by unit age.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "arguments.h"
#include "phytokern.h"

// On x86 the arrays are written out with non-temporal stores, and the kernel
// also has a build for processors with AVX2, chosen at run time;
// PK_TOPO_PORTABLE_ONLY leaves that one out.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#  include <immintrin.h>
#  define PK_TOPO_SSE2 1
#else
#  define PK_TOPO_SSE2 0
#endif
#if PK_TOPO_SSE2 && !defined(PK_TOPO_PORTABLE_ONLY)
#  define PK_TOPO_AVX2 1
#else
#  define PK_TOPO_AVX2 0
#endif

namespace {

int c_local;
int c1_local;

using phytokern::Index;

constexpr int kMaxAges = 6;      // bound of the remaining-life table
constexpr int kMaxOrders = 100;  // bound of the order accumulator
constexpr int kKinds = 8;        // organ kinds the kernel works with
constexpr int kSteps = 99;       // creation steps of a presence pattern
constexpr int kZones = 6;        // zones of a growth unit
constexpr int kExtentCap = 512;  // cycles whose unit-age extents are kept
// The Linux build reads the presence of kinds 3 and 4 at a step shifted by
// the order.
constexpr bool kPresenceByOrder = !PK_WINDOWS_BUILD;

// Why a computation stopped before reading or writing outside an array. The
// exported kernel has no error path; inttopo turns these into messages.
enum class Fault {
  None,
  NotFinite,      // a per-age real that bounds loops or indices is NaN or infinite
  PatternIndex,   // an index into L past its last creation step
  LateralU,       // growth count of laterals outside 1..N
  LateralZ,       // age count of laterals outside 1..N
  LateralZ2,      // age count of a lateral's running sum outside 1..N
  ReiterOrder,    // reiteration reads an order past S - 1
  ReiterU,        // growth count of reiterated laterals past N
};

struct FaultReport {
  Fault fault = Fault::None;
  long long value = 0;  ///< the offending index or count
  double real = 0;      ///< the offending parameter, where one is to blame
  int age = 0;          ///< the bearer's physiological age j
  int other = 0;        ///< the lateral age i, or the order r
};

// trunc: toward zero. Reals outside the int range saturate and NaN gives
// INT_MIN, as the processor's own conversion does; results are widened so
// that the integer arithmetic on them cannot overflow.
inline long long Trunc(double x) {
  if (x >= 2147483647.0) return INT_MAX;
  if (!(x > -2147483648.0)) return INT_MIN;
  return static_cast<int>(x);
}

// nearest: halves away from zero.
inline long long Nearest(double x) { return x >= 0 ? Trunc(x + 0.5) : Trunc(x - 0.5); }

inline long long Floor(double x) { return Trunc(std::floor(x)); }

inline double Real(long long v) { return static_cast<double>(v); }

// The per-age reals that bound a loop or an index, by argument number:
// durations and next ages set the unit ages a loop starts from, G the orders
// a reiteration runs through, and the delays, rates and life extensions the
// growth and age counts. Any finite value keeps every loop inside its arrays
// (the derived counts are checked where they are used); NaN or an infinity
// would not.
struct Bound {
  int argument;
  const double* values;
};

// Reports the first NaN or infinite value of the bounding reals T, X, G, tau,
// delta0, delta1 and rho for ages 0..P-1.
inline bool FindNonFiniteBound(int P, const Bound (&bounds)[7], FaultReport* report) {
  for (const Bound& b : bounds) {
    for (int j = 0; j < P; ++j) {
      if (std::isfinite(b.values[j])) continue;
      report->fault = Fault::NotFinite;
      report->value = b.argument;
      report->age = j;
      report->real = b.values[j];
      return true;
    }
  }
  return false;
}
// Element strides of the arrays, in the index order of their element maps.
struct Layout {
  Index P, N, S;
  // U(j, a, m, n, i, s)
  Index uA, uM, uN, uI, uS;
  // V(j, b, m, n, s)
  Index vB, vM, vN, vS;
  // W(j, m, n, s)
  Index wM, wN, wS;
  // O(k, j, a, m, n, i, s)
  Index oJ, oA, oM, oN, oI, oS;

  Layout(Index p, Index n, Index s) : P(p), N(n), S(s) {
    uA = P;
    uM = uA * N;
    uN = uM * N;
    uI = uN * N;
    uS = uI * P;
    vB = P;
    vM = vB * N;
    vN = vM * N;
    vS = vN * N;
    wM = P;
    wN = wM * N;
    wS = wN * N;
    oJ = kKinds;
    oA = oJ * P;
    oM = oA * N;
    oN = oM * N;
    oI = oN * N;
    oS = oI * P;
  }
};

// The arguments of the kernel, as one bundle.
struct KernelArgs {
  int N, P, S, K, o17, o20, o21, o22, o23, o24;
  const double *T, *X, *G, *phi, *psi, *omega, *tau, *E, *delta0, *delta1, *rho;
  const double *in17, *in18, *in19;
  double *out20, *out21, *out22, *out23, *out24, *out25;
};

// Substructure (j, m, n): age j, growth count m + 1, age t = n + 1 cycles.
struct Sub {
  int j, m, n;
  long long t;
};

// Whether substructure (m2, n2) of an age comes before (m, n) in the loops
// over n and m: it then holds all its own turn gave it.
inline bool Before(long long m2, long long n2, long long m, long long n) {
  return n2 < n || (n2 == n && m2 < m);
}

enum class Outcome { Done, Fault, NoRoom };

// The model's rules, in the order it states them: the units, organs,
// continuation, laterals and reiteration that every substructure receives,
// and the checks that keep their indices inside the arrays. What goes into
// the unit and organ counts (U and O) is handed to sinks, which add it in
// place, plan a compact form for it or compute in that form. The kind-0
// running sums and totals (V, W) are computed here, in place, for a sink
// that asks for values; nothing of U or O feeds them. The own-unit table Y
// and the unit organ numbers g are computed here too.
class Rules {
 public:
  Rules(const KernelArgs& a, const Layout& y, FaultReport* report)
      : a_(a),
        y_(y),
        N_(a.N),
        P_(a.P),
        S_(a.S),
        Q_(a.in17 + a.o17),
        R_(a.in18 + a.o17),
        L_(a.in19 + a.o17),
        V_(a.out21 + a.o21),
        W_(a.out22 + a.o22),
        Y_(a.out24 + a.o24),
        g_(a.out25 + a.o24),
        report_(report) {}

  // Every substructure in the model's order, each visited by every sink in
  // turn; the first sink meets the checks first.
  template <class... Sinks>
  Outcome Run(Sinks&... sinks) {
    RemainingLife();
    for (int j = P_ - 1; j >= 0; --j) {
      UnitOrganNumbers(j);
      StartAge(j);
      for (int n = 0; n < y_.N; ++n) {
        if (!OwnUnitTable(j, n)) return Outcome::Fault;
        for (int m = 0; m <= n; ++m) {
          const Sub sub{j, m, n, n + 1};
          Outcome o = Outcome::Done;
          if (!(... && ((o = Visit(sub, sinks)) == Outcome::Done))) return o;
        }
        (sinks.EndRow(), ...);
      }
    }
    return Outcome::Done;
  }

 private:
  template <class Sink>
  Outcome Visit(const Sub& sub, Sink& sink) {
    sink.Begin(sub);
    OwnUnits(sub, sink);
    // The order accumulator starts empty.
    if (Sink::kValues) std::fill_n(acc_, S_, 0.0);
    UnitsAndContinuation(sub, sink);
    if (!Laterals(sub, sink) || !Reiteration(sub, sink)) return Outcome::Fault;
    if (Sink::kValues) Totals(sub);
    return sink.End(sub) ? Outcome::Done : Outcome::NoRoom;
  }

  double q(int yq, int j, int l) const { return Q_[yq + 4 * (j + P_ * l)]; }
  double e(int j, int l) const { return a_.E[j + P_ * l]; }
  Index VAt(const Sub& s) const { return s.j + y_.vM * s.m + y_.vN * s.n; }
  Index WAt(const Sub& s) const { return s.j + y_.wM * s.m + y_.wN * s.n; }

  bool Fail(Fault f, long long value, int age, int other, double real = 0) {
    report_->fault = f;
    report_->value = value;
    report_->age = age;
    report_->other = other;
    report_->real = real;
    return false;
  }

  // Remaining life: cycles from entering age j to the end of its chain of ages.
  void RemainingLife() {
    for (int j = 0; j < P_; ++j) lambda_[j] = a_.T[j];
    for (int j = P_ - 1; j >= 0; --j) {
      const double x = a_.X[j];
      if (x > j + 1 && x <= P_) lambda_[j] = lambda_[j] + lambda_[Trunc(x) - 1];
    }
  }

  // Unit organ numbers g of age j, summed over the six zones.
  void UnitOrganNumbers(int j) {
    double g0 = 0, g2 = 0, g3 = 0, g4 = 0;
    for (int l = 0; l < kZones; ++l) g0 += e(j, l) * q(0, j, l);
    for (int l = 0; l < kZones; ++l) g2 += e(j, l);
    for (int l = 0; l < kZones; ++l) g3 += e(j, l) * q(1, j, l);
    for (int l = 0; l < kZones; ++l) g4 += e(j, l) * q(2, j, l);
    g_[0] = g0;
    g_[1] = g0;
    g_[2] = g2;
    g_[3] = g3;
    g_[4] = g4;
    g_[5] = g_[6] = g_[7] = 1.0;
  }

  // What every substructure of age j shares.
  void StartAge(int j) {
    Tj_ = a_.T[j];
    truncTj_ = Trunc(Tj_);
    lambdaJ_ = lambda_[j];
    wReiter_ = e(j, j) * q(3, j, j);
    // Age of the continuation, counted from 0, when X[j] names one.
    const long long nextAge = Trunc(a_.X[j]);
    ip_ = nextAge <= P_ && nextAge >= j + 1 ? static_cast<int>(nextAge - 1) : -1;
  }

  // mu, the counts at which the continuation of substructure (j, m, n) is
  // read, or -1 when it has none.
  long long Continuation(long long m, long long n) const {
    if (ip_ < 0 || !(truncTj_ < n + 1)) return -1;
    long long nu = m + 1;
    if (Real(n + 1) - Tj_ < Real(nu)) nu = Trunc(Real(n + 1) - Tj_);
    return nu > 0 ? nu - 1 : -1;
  }

  // Own units: which organs a unit of each unit age carries, by the presence
  // pattern and the organs' lifespan, onset and cutoff. Orders above 0 read
  // the same rows as order 0, but for kinds 3 and 4 in the Linux build.
  bool OwnUnitTable(int j, int n) {
    const long long t = n + 1;
    for (int s = 0; s < S_; ++s) {
      double* const ys = Y_ + kKinds * Index{N_} * s;
      for (int k = 0; k < kKinds; ++k) {
        if (s > 0 && !(kPresenceByOrder && (k == 3 || k == 4))) {
          for (int a = 0; a <= n; ++a) ys[k + kKinds * a] = Y_[k + kKinds * a];
          continue;
        }
        const double R0 = R_[k + kKinds * (0 + 5 * j)];
        const double R1 = R_[k + kKinds * (1 + 5 * j)];
        const double R2 = R_[k + kKinds * (2 + 5 * j)];
        for (int a = 0; a <= n; ++a) {
          ys[k + kKinds * a] = 0;
          const long long x = n - a + 1;
          const long long p = a + 1;
          if (!(R1 <= Real(x) && Real(x) < R2 + R0 - 1)) continue;
          long long f = 1;
          if (k <= 1 || k == 3 || k == 4) {
            const int row = k <= 1 ? 0 : k - 2;
            long long at = k <= 1 ? n - a : n - a + 1;
            if (kPresenceByOrder && k >= 3) at += s;
            if (at > kSteps - 1) return Fail(Fault::PatternIndex, at, j, k);
            f = Trunc(L_[row + 4 * (at + Index{kSteps} * j)]);
          }
          if (f == 0) continue;
          double v = 0;
          const double tr = Real(t);
          if (tr < R0 && tr - Tj_ < Real(p)) v = g_[k];
          if (R0 <= tr && tr < Tj_) v = R0 < Real(p) ? 0 : g_[k];
          if (Tj_ <= tr && tr < Tj_ + R0) v = tr - Tj_ < Real(p) ? (R0 < Real(p) ? 0 : g_[k]) : 0;
          if (Tj_ + R0 <= tr || R2 <= Real(x)) v = 0;
          ys[k + kKinds * a] = v;
        }
      }
    }
    return true;
  }

  // Own units into the organ counts, and the kind-0 running sums.
  template <class Sink>
  void OwnUnits(const Sub& sub, Sink& sink) {
    constexpr bool kValues = Sink::kValues;
    sink.Own(sub, Y_);
    if (!kValues) return;
    for (int s = 0; s < S_; ++s) {
      const double* ys = Y_ + Index{kKinds} * N_ * s;
      double* v = V_ + VAt(sub) + y_.vS * s;
      double sum = 0;
      for (int b = 0; b <= sub.m; ++b) {
        sum += ys[kKinds * b];
        v[y_.vB * b] = sum;
      }
    }
  }

  // Units of age j, then the continuation at its counts (mu, mu).
  template <class Sink>
  void UnitsAndContinuation(const Sub& sub, Sink& sink) {
    constexpr bool kValues = Sink::kValues;
    const int m = sub.m, n = sub.n;
    if (!(truncTj_ < sub.t)) {
      sink.Ones(sub, 0);
      return;
    }
    if (n - truncTj_ + 1 < m + 1) sink.Ones(sub, Trunc(n - Tj_ + 1));
    const long long mu = Continuation(m, n);
    if (mu < 0) return;
    sink.Continuation(sub, ip_, mu);
    if (!kValues) return;
    for (int s = 0; s < S_; ++s) {
      if (m - 1 + truncTj_ - n > 0) {
        const double add = V_[ip_ + y_.vB * mu + y_.vM * mu + y_.vN * mu + y_.vS * s];
        for (long long b = Trunc(n - Tj_ + 1); b <= m; ++b)
          V_[VAt(sub) + y_.vB * b + y_.vS * s] += add;
      }
    }
    for (int s = 0; s < S_; ++s)
      W_[WAt(sub) + y_.wS * s] += W_[ip_ + y_.wM * mu + y_.wN * mu + y_.wS * s];
  }

  // Laterals of the higher ages i borne on the units of age j.
  template <class Sink>
  bool Laterals(const Sub& sub, Sink& sink) {
    constexpr bool kValues = Sink::kValues;
    const int j = sub.j, m = sub.m, n = sub.n;
    const long long t = sub.t;
    const double* T = a_.T;
    const double* phi = a_.phi;
    // With a finite T[j], h0 is at least 1.
    const long long h0 = n - truncTj_ + 1 > 0 ? Trunc(Real(t) - Tj_ + 1) : 1;
    for (long long h = h0 - 1; j + 1 < P_ && h <= m; ++h) {
      for (int i = j + 1; i < P_; ++i) {
        const long long beta = h - h0 + 1;
        double d;
        if (phi[j] == 0) {
          d = Real(Nearest(Real(beta) * a_.delta1[i] + a_.delta0[i]));
        } else {
          d = Real(Nearest(Real(beta) * (a_.delta1[i] - 1)));
          if (Real(beta) > T[i]) d = d + Real(beta) - T[i];
          if (d >= 0)
            d = d + a_.delta0[i];
          else
            d = a_.delta0[i];
        }
        const long long u = Floor((Real(h) - d) * a_.rho[i]);
        long long z = u;
        if (Real(Trunc(Real(h) + lambdaJ_ - Real(m + 1))) < lambda_[i] && phi[j] == 1)
          z = Floor((Real(t) + lambda_[i] - lambdaJ_ - d) * a_.rho[i]);
        if (!(u > 0 && z > 0 && (Real(z) <= T[i] + a_.tau[i] || a_.omega[i] != 1))) continue;
        const long long at = m - h;
        if (at > kSteps - 1) return Fail(Fault::PatternIndex, at, j, 3);
        if (Trunc(L_[3 + 4 * (at + Index{kSteps} * j)]) == 0) continue;
        if (u > N_) return Fail(Fault::LateralU, u, j, i);
        if (z > N_) return Fail(Fault::LateralZ, z, j, i);
        const long long q0 = std::max(1LL, Trunc(Real(t) - Tj_));
        const bool lateAge = phi[j] == 1;
        const long long z2Late = Trunc(Real(t) + lambda_[i] - lambdaJ_);
        for (long long qq = q0; qq <= u; ++qq) {
          const long long z2 =
              (lambda_[i] <= Real(Trunc(Real(qq) + lambdaJ_ - Real(m + 1))) || !lateAge)
                  ? qq
                  : z2Late;
          if (z2 < 1 || z2 > N_) return Fail(Fault::LateralZ2, z2, j, i);
        }

        const double w = e(j, i) * q(3, j, i);
        sink.Lateral(sub, i, u, z, w);
        if (!kValues) continue;
        for (long long qq = q0; qq <= u; ++qq) {
          const long long z2 =
              (lambda_[i] <= Real(Trunc(Real(qq) + lambdaJ_ - Real(m + 1))) || !lateAge)
                  ? qq
                  : z2Late;
          const Index src = i + y_.vB * (qq - 1) + y_.vM * (qq - 1) + y_.vN * (z2 - 1);
          for (int s = 0; s < S_; ++s)
            V_[VAt(sub) + y_.vB * h + y_.vS * s] += w * V_[src + y_.vS * s];
        }
        const Index wSrc = i + y_.wM * (u - 1) + y_.wN * (u - 1);
        for (int s = 0; s < S_; ++s) acc_[s] += w * W_[wSrc + y_.wS * s];
      }
    }
    return true;
  }

  // Reiteration: laterals of age j itself, read at the next order.
  template <class Sink>
  bool Reiteration(const Sub& sub, Sink& sink) {
    constexpr bool kValues = Sink::kValues;
    const int j = sub.j, m = sub.m, n = sub.n;
    const double G = a_.G[j];
    if (!(G > 0 && wReiter_ != 0)) return true;
    const double w = wReiter_;
    const long long h1 = std::max(1LL, Trunc(Real(sub.t) - Tj_ + 1));
    const long long h2 = std::max(1LL, Trunc(Real(sub.t) - Tj_));
    const bool capAge = a_.psi[j] == 1;
    for (long long h = h1; h <= m + 1; ++h) {
      const long long beta = h - h2 - 1;
      const double d = Real(Nearest(Real(beta) * a_.delta1[j] + a_.delta0[j]));
      const long long u = Floor((Real(h - 1) - d) * a_.rho[j]);
      long long z = u;
      if (Real(Trunc(Real(u) + lambdaJ_ - Real(m + 1))) < lambdaJ_ && capAge) z = n + 1;
      if (!(u > 0 && z > 0 && (a_.omega[j] != 1 || Real(u) <= Tj_ + a_.tau[j]))) continue;
      const long long at = m - h + 1;
      if (at > kSteps - 1) return Fail(Fault::PatternIndex, at, j, 3);
      if (Trunc(L_[3 + 4 * (at + Index{kSteps} * j)]) == 0) continue;
      // z is u or n + 1 and every z2 is q or n + 1, all inside 1..N with u.
      if (u > N_) return Fail(Fault::ReiterU, u, j, 0);
      for (long long r = 0; r == 0 || Real(r) < G; ++r) {
        if (r + 1 > S_ - 1) return Fail(Fault::ReiterOrder, r + 1, j, static_cast<int>(r));
        sink.Reiteration(sub, u, z, static_cast<int>(r), w);
        if (!kValues) continue;
        for (long long qq = h2; qq <= u; ++qq) {
          const long long z2 =
              (lambdaJ_ <= Real(Trunc(Real(qq) + lambdaJ_ - Real(m + 1))) || !capAge) ? qq
                                                                                      : n + 1;
          V_[VAt(sub) + y_.vB * (h - 1) + y_.vS * r] +=
              w * V_[j + y_.vB * (qq - 1) + y_.vM * (qq - 1) + y_.vN * (z2 - 1) + y_.vS * (r + 1)];
        }
        acc_[r] += w * W_[j + y_.wM * (u - 1) + y_.wN * (u - 1) + y_.wS * (r + 1)];
      }
    }
    return true;
  }

  // Totals: own running sums, what the continuation brought, laterals.
  void Totals(const Sub& sub) {
    for (int s = 0; s < S_; ++s) {
      double sum = 0;
      for (int b = 0; b <= sub.m; ++b) sum += V_[VAt(sub) + y_.vB * b + y_.vS * s];
      W_[WAt(sub) + y_.wS * s] = sum + W_[WAt(sub) + y_.wS * s] + acc_[s];
    }
  }

  const KernelArgs& a_;
  const Layout& y_;
  const int N_, P_, S_;
  const double* const Q_;  // Q(yq, j, l)
  const double* const R_;  // R(k, e, j)
  const double* const L_;  // L(yl, x, j)
  double* const V_;
  double* const W_;
  double* const Y_;        // Y(k, a, s)
  double* const g_;
  FaultReport* const report_;

  double lambda_[kMaxAges] = {};
  double acc_[kMaxOrders];
  // Shared by the substructures of the age in progress.
  double Tj_ = 0, lambdaJ_ = 0, wReiter_ = 0;
  long long truncTj_ = 0;
  int ip_ = -1;
};

// ---- In place.
//
// U and O added where they belong, in arrays that hold 0.0: the way for
// plants whose compact form finds no room. No element the computation stores
// is ever -0.0 (every sum starts at +0.0, and in round-to-nearest x + y is
// -0.0 only when both are), so a zero term leaves an element as it is and the
// adds skip such terms without loading the destination. Kind 5 of the organ
// counts ends as a copy of kind 0: every write of an organ chunk (the eight
// kinds of one element) ends by copying its kind 0 into kind 5, so the kind-5
// terms themselves play no part.

// dst[e] += w * src[e] (or src[e]) over count unit ages, stride apart. A
// non-finite weight turns a zero unit into NaN, which compares unequal to 0.
template <bool kScaled>
inline void AddUnits(double* dst, const double* src, double w, Index count, Index stride) {
  for (Index b = 0; b < count; ++b) {
    const double v = kScaled ? w * src[b * stride] : src[b * stride];
    if (v != 0) dst[b * stride] += v;
  }
}

// The organ chunks of count unit ages: d += w * q (or q) for every kind but
// 5, unless every term is zero; kind 5 of d then takes kind 0.
template <bool kScaled>
inline void AddOrgans(double* dst, const double* src, double w, Index count, Index stride) {
  for (Index b = 0; b < count; ++b) {
    double* d = dst + b * stride;
    const double* q = src + b * stride;
    double v[kKinds];
    bool any = false;
    for (int k = 0; k < kKinds; ++k) {
      v[k] = k == 5 ? 0.0 : kScaled ? w * q[k] : q[k];
      any |= v[k] != 0;
    }
    if (!any) continue;
    for (int k = 0; k < kKinds; ++k) d[k] += v[k];
    d[5] = d[0];
  }
}

class InPlace {
 public:
  static constexpr bool kValues = true;

  InPlace(const KernelArgs& a, const Layout& y)
      : y_(y), N_(a.N), P_(a.P), S_(a.S), U_(a.out20 + a.o20), O_(a.out23 + a.o23) {
    for (auto& row : extent_) std::fill_n(row, kExtentCap, N_);
  }

  void Begin(const Sub& sub) {
    u_ = sub.j + y_.uM * sub.m + y_.uN * sub.n;
    o_ = y_.oJ * sub.j + y_.oM * sub.m + y_.oN * sub.n;
    reach_ = sub.m + 1;
  }

  void EndRow() {}

  bool End(const Sub& sub) {
    if (sub.m == sub.n && sub.n < kExtentCap)
      extent_[sub.j][sub.n] = static_cast<int>(std::min<long long>(reach_, N_));
    return true;
  }

  // Own units: the chunks are still 0.0, and an all-zero row of Y leaves them so.
  void Own(const Sub& sub, const double* Y) {
    for (int s = 0; s < S_; ++s) {
      double* o = O_ + o_ + y_.oI * sub.j + y_.oS * s;
      const double* ys = Y + Index{kKinds} * N_ * s;
      for (int a = 0; a <= sub.m; ++a) {
        const double* ya = ys + kKinds * a;
        bool any = false;
        for (int k = 0; k < kKinds; ++k) any |= ya[k] != 0;
        if (!any) continue;
        double* oa = o + y_.oA * a;
        for (int k = 0; k < kKinds; ++k) oa[k] = ya[k];
        oa[5] = oa[0];
      }
    }
  }

  void Ones(const Sub& sub, long long a0) {
    for (int s = 0; s < S_; ++s)
      for (long long a = a0; a <= sub.m; ++a) U_[u_ + y_.uA * a + y_.uI * sub.j + y_.uS * s] = 1;
  }

  void Continuation(const Sub& sub, int ip, long long mu) {
    const Index uSrc = ip + y_.uM * mu + y_.uN * mu;
    const Index oSrc = y_.oJ * ip + y_.oM * mu + y_.oN * mu;
    // One past the unit ages the continuation can hold: reading this very
    // substructure (X[j] = j + 1, mu = n) finds only the own units written
    // just before. An extent not yet recorded still holds N.
    const Index upTo = ip == sub.j && mu == sub.n ? sub.m + 1
                       : mu < kExtentCap          ? extent_[ip][mu]
                                                  : N_;
    reach_ = std::max<long long>(reach_, upTo);
    // A substructure of age ip holds units of ages ip and above only.
    for (int s = 0; s < S_; ++s) {
      for (int i = ip; i < P_; ++i) {
        const Index ui = y_.uI * i + y_.uS * s;
        AddUnits<false>(U_ + u_ + ui, U_ + uSrc + ui, 0, upTo, y_.uA);
        const Index oi = y_.oI * i + y_.oS * s;
        AddOrgans<false>(O_ + o_ + oi, O_ + oSrc + oi, 0, upTo, y_.oA);
      }
    }
  }

  void Lateral(const Sub&, int i, long long u, long long z, double w) {
    reach_ = std::max(reach_, u);
    const Index uSrc = i + y_.uM * (u - 1) + y_.uN * (z - 1);
    const Index oSrc = y_.oJ * i + y_.oM * (u - 1) + y_.oN * (z - 1);
    for (int s = 0; s < S_; ++s) {
      for (int i2 = i; i2 < P_; ++i2) {
        const Index ui = y_.uI * i2 + y_.uS * s;
        AddUnits<true>(U_ + u_ + ui, U_ + uSrc + ui, w, u, y_.uA);
        const Index oi = y_.oI * i2 + y_.oS * s;
        AddOrgans<true>(O_ + o_ + oi, O_ + oSrc + oi, w, u, y_.oA);
      }
    }
  }

  void Reiteration(const Sub& sub, long long u, long long z, int r, double w) {
    reach_ = std::max(reach_, u);
    const int j = sub.j;
    const Index uSrc = j + y_.uM * (u - 1) + y_.uN * (z - 1);
    const Index oSrc = y_.oJ * j + y_.oM * (u - 1) + y_.oN * (z - 1);
    for (int i2 = j; i2 < P_; ++i2) {
      AddUnits<true>(U_ + u_ + y_.uI * i2 + y_.uS * r, U_ + uSrc + y_.uI * i2 + y_.uS * (r + 1),
                     w, u, y_.uA);
      AddOrgans<true>(O_ + o_ + y_.oI * i2 + y_.oS * r, O_ + oSrc + y_.oI * i2 + y_.oS * (r + 1),
                      w, u, y_.oA);
    }
  }

 private:
  const Layout& y_;
  const int N_, P_, S_;
  double* const U_;
  double* const O_;
  Index u_ = 0, o_ = 0;  // the substructure in progress
  long long reach_ = 0;  // one past the largest unit age written into it
  // extent_[j][n]: no unit or organ of substructure (j, n, n) lies at a unit
  // age of extent_[j][n] or more, so a continuation read there stops short.
  int extent_[kMaxAges][kExtentCap];
};

// ---- The compact form.
//
// Most of U and O is zero: a substructure holds units of its own age and of
// the ages it leads to, at the unit ages its growth reaches. The compact form
// keeps, for every substructure (j, m, n), age i and order s, one run of unit
// ages [lo, hi) that takes all it can receive, one site of eight reals per
// unit age: the organ counts of kinds 0 to 4, 6 and 7, then the unit count.
// Kind 5 is taken from kind 0 when O is written out. Each run is bounded, and
// given room, when the rules have told what its substructure receives; the
// computation then runs in the compact form, and U and O are written out
// last, whole, in their own order and in whole cache lines.
//
// The form lives in the parts of U and O that no substructure reaches, its
// growth counts above its age count (m > n): one block per (n, i, s) for
// n < N - 1, after the rows of m <= n. Those blocks are written last, as
// zeros. A plant whose form finds no room there, or whose lateral weights
// are not all finite (an infinite weight makes NaN of the zeros outside a
// run), is computed in place instead.

constexpr int kLine = 8;        // reals of a 64-byte cache line
constexpr int kSite = 8;        // reals of a site: kinds 0-4, 6, 7 and the unit count
constexpr int kUnit = 7;        // the unit count's place in a site
constexpr Index kStage = 1024;  // reals staged before whole lines are written

// The run of unit ages of one substructure at one age and order.
struct Run {
  double* data = nullptr;  ///< hi - lo sites
  int lo = 0, hi = 0;

  Index Size() const { return hi - lo; }
  // Widens the run to cover [from, to).
  void Cover(long long from, long long to) {
    if (from >= to) return;
    if (lo >= hi) {
      lo = static_cast<int>(from);
      hi = static_cast<int>(to);
      return;
    }
    lo = static_cast<int>(std::min<long long>(lo, from));
    hi = static_cast<int>(std::max<long long>(hi, to));
  }
  // Asks for the sites of [lo, min(hi, count)), to be read soon.
  void Prefetch(long long count) const {
    const long long end = std::min<long long>(hi, count);
    for (long long b = lo; b < end; ++b) __builtin_prefetch(data + kSite * (b - lo));
  }
};

// The runs of one substructure and order, by age.
struct Ages {
  Run* at;
  Index stride;
  Run& operator[](int i) const { return at[stride * i]; }
};

inline double* AlignToLine(double* p) {
  constexpr std::uintptr_t kBytes = kLine * sizeof(double);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  return p + ((kBytes - at % kBytes) % kBytes) / sizeof(double);
}

// A test build caps the reals the arena hands out, to see a computation run
// out of room half way.
#ifndef PK_TOPO_ARENA_REALS
#  define PK_TOPO_ARENA_REALS PTRDIFF_MAX
#endif

// The unreached blocks of O, then those of U, handed out in memory order.
class Arena {
 public:
  Arena(const KernelArgs& a, const Layout& y)
      : y_(y),
        O_(a.out23 + a.o23),
        U_(a.out20 + a.o20),
        blocks_(y.N > 1 ? 2 * y.S * y.P * (y.N - 1) : 0) {}

  // count reals at a cache-line boundary, or null when no block has room.
  double* Take(Index count) {
    if (count > Index{PK_TOPO_ARENA_REALS} - taken_) return nullptr;
    taken_ += count;
    for (;;) {
      double* at = at_ ? AlignToLine(at_) : nullptr;
      if (at && at <= end_ && end_ - at >= count) {
        at_ = at + count;
        return at;
      }
      if (next_ >= blocks_) return nullptr;
      Block(next_++, &at_, &end_);
    }
  }

  Index BlockCount() const { return blocks_; }

  // Block b: first O's blocks (n, i, s), n fastest, then U's.
  void Block(Index b, double** begin, double** end) const {
    const Index perArray = blocks_ / 2;
    const bool units = b >= perArray;
    Index c = units ? b - perArray : b;
    const Index n = c % (y_.N - 1);
    c /= y_.N - 1;
    const Index i = c % y_.P, s = c / y_.P;
    double* const base = units ? U_ : O_;
    const Index m = units ? y_.uM : y_.oM, nn = units ? y_.uN : y_.oN;
    const Index ii = units ? y_.uI : y_.oI, ss = units ? y_.uS : y_.oS;
    *begin = base + m * (n + 1) + nn * n + ii * i + ss * s;
    *end = *begin + m * (y_.N - 1 - n);
  }

 private:
  const Layout& y_;
  double* const O_;
  double* const U_;
  const Index blocks_;
  Index next_ = 0;
  Index taken_ = 0;
  double* at_ = nullptr;
  double* end_ = nullptr;
};

// What a substructure receives, noted while the rules visit it.
struct Note {
  enum Kind { kOwn, kOnes, kContinuation, kLateral, kReiteration };
  Kind kind;
  int age;                    ///< the age of the continuation or the laterals
  int order;                  ///< the order a reiteration writes
  long long count;            ///< a0 of the units, mu of the continuation, u of laterals
  double w;                   ///< weight of laterals and reiteration
  const double* Y = nullptr;  ///< the own-unit table
  long long z = 0;            ///< age count of laterals and reiteration
};

// Where the runs are: one table per age count n and order s, over (j, i, m)
// with j fastest, as O and U are written out; and the staging areas of the
// writing out. All of it in the arena.
class CompactForm {
 public:
  CompactForm(const KernelArgs& a, const Layout& y) : y_(y), arena_(a, y) {}

  // Lays out the tables (every run empty) and the staging areas; false when
  // the arena cannot hold them.
  bool Open() {
    const Index tables = y_.N * y_.S, runs = y_.P * y_.P * y_.N;
    if (tables == 0 || runs == 0) return false;
    static_assert(sizeof(Run*) <= sizeof(double) && sizeof(Run) <= 2 * sizeof(double));
    double* at = arena_.Take(tables);
    if (!at) return false;
    tables_ = reinterpret_cast<Run**>(at);
    for (Index t = 0; t < tables; ++t) {
      double* room = arena_.Take(2 * runs);
      if (!room) return false;
      Run* table = reinterpret_cast<Run*>(room);
      for (Index r = 0; r < runs; ++r) new (table + r) Run();
      new (tables_ + t) Run*(table);
    }
    for (double*& stage : stages_) {
      stage = arena_.Take(kStage);
      if (!stage) return false;
    }
    // A substructure receives its units, a continuation, and laterals and
    // reiterations at most at each of N + 1 unit ages.
    static_assert(sizeof(Note) % sizeof(double) == 0);
    noteCapacity_ = 3 + (y_.N + 1) * (y_.P + y_.S);
    for (Note*& notes : notes_) {
      double* room = arena_.Take(noteCapacity_ * Index{sizeof(Note) / sizeof(double)});
      if (!room) return false;
      notes = reinterpret_cast<Note*>(room);
      for (Index k = 0; k < noteCapacity_; ++k) new (notes + k) Note();
    }
    return true;
  }

  // The runs of substructure (j, m, n) at order s.
  Ages Runs(int j, long long m, long long n, int s) const {
    return {tables_[n + y_.N * s] + j + y_.P * y_.P * m, y_.P};
  }
  // The runs at age i of the substructures (j, m, n), j = 0..P-1, at order s.
  const Run* Row(long long m, long long n, int i, int s) const {
    return tables_[n + y_.N * s] + y_.P * (i + y_.P * m);
  }

  // Room for the runs of a substructure, once bounded; false when there is none.
  bool Place(const Sub& sub) {
    for (int s = 0; s < y_.S; ++s) {
      const Ages runs = Runs(sub.j, sub.m, sub.n, s);
      for (int i = sub.j; i < y_.P; ++i) {
        Run& r = runs[i];
        if (r.Size() <= 0) continue;
        r.data = arena_.Take(kSite * r.Size());
        if (!r.data) return false;
      }
    }
    return true;
  }

  double* Stage(int k) const { return stages_[k]; }
  Note* Notes(int k) const { return notes_[k]; }
  Index NoteCapacity() const { return noteCapacity_; }

 private:
  const Layout& y_;
  Arena arena_;
  Run** tables_ = nullptr;
  double* stages_[2] = {};
  Note* notes_[2] = {};
  Index noteCapacity_ = 0;
};

// to += from (or w * from) over the sites of from below count. The runs'
// bounds make to cover them; the bounds are taken inside both all the same.
template <bool kScaled>
inline void AddRun(const Run& to, const Run& from, long long count, double w) {
  const long long b0 = std::max(from.lo, to.lo);
  const long long b1 = std::min<long long>({from.hi, to.hi, count});
  if (b0 >= b1) return;
  double* d = to.data + kSite * (b0 - to.lo);
  const double* s = from.data + kSite * (b0 - from.lo);
  for (Index e = 0; e < kSite * (b1 - b0); ++e) d[e] += kScaled ? w * s[e] : s[e];
}

// The computation in the compact form, one substructure at a time: while the
// rules visit it, what it receives is noted, its runs are widened to cover
// it and the runs it reads are asked for; then its runs are given room and
// start at 0.0, and it takes what was noted, in the same order, once the
// next substructure has been visited (or its row of n is done). A finite
// weight times the zeros outside a run adds nothing, so whole runs are added.
class Compact {
 public:
  static constexpr bool kValues = true;

  Compact(CompactForm& form, const KernelArgs& a, const Layout& y)
      : form_(form),
        y_(y),
        N_(a.N),
        notes_{form.Notes(0), form.Notes(1)},
        capacity_(form.NoteCapacity()) {}

  void Begin(const Sub&) {
    at_ = 1 - at_;
    count_[at_] = 0;
    std::fill_n(selfU_, y_.S, 0);
  }

  bool End(const Sub& sub) {
    // Reiteration that reads this substructure itself, at the next order:
    // the next order's runs are complete first.
    for (Index r = y_.S - 2; r >= 0; --r) {
      if (selfU_[r] == 0) continue;
      const Ages to = Own(sub, static_cast<int>(r)), from = Own(sub, static_cast<int>(r + 1));
      for (int i = sub.j; i < y_.P; ++i)
        to[i].Cover(from[i].lo, std::min<long long>(from[i].hi, selfU_[r]));
    }
    if (count_[at_] > capacity_ || !form_.Place(sub)) return false;
    for (int s = 0; s < y_.S; ++s) {
      const Ages runs = Own(sub, s);
      for (int i = sub.j; i < y_.P; ++i)
        if (runs[i].Size() > 0) std::fill_n(runs[i].data, kSite * runs[i].Size(), 0.0);
    }
    // The substructure before takes what it received now, while what this
    // one reads is on its way.
    Settle();
    waiting_ = sub;
    waitingAt_ = at_;
    waits_ = true;
    return true;
  }

  // Before Y changes, the substructure waiting takes what it received.
  void EndRow() { Settle(); }

  // The own units at unit ages 0..m whose rows of Y are not all zero. The
  // substructures (j, m, n) of one n share Y and come in the order of m,
  // and Y stays as it is until the last of them is done.
  void Own(const Sub& sub, const double* Y) {
    for (int s = 0; s < y_.S; ++s) {
      if (sub.m == 0) first_[s] = last_[s] = -1;
      const double* ya = Y + kKinds * (sub.m + Index{N_} * s);
      bool any = false;
      for (int k = 0; k < kKinds; ++k) any |= ya[k] != 0;
      if (any) {
        if (first_[s] < 0) first_[s] = sub.m;
        last_[s] = sub.m;
      }
      if (first_[s] >= 0) Own(sub, s)[sub.j].Cover(first_[s], last_[s] + 1);
    }
    Keep({Note::kOwn, 0, 0, 0, 0, Y});
  }

  void Ones(const Sub& sub, long long a0) {
    for (int s = 0; s < y_.S; ++s) Own(sub, s)[sub.j].Cover(a0, sub.m + 1);
    Keep({Note::kOnes, 0, 0, a0, 0, nullptr});
  }

  void Continuation(const Sub& sub, int ip, long long mu) {
    // Reading itself, the substructure finds its own units only.
    if (!(ip == sub.j && mu == sub.n))
      for (int s = 0; s < y_.S; ++s) Read(Own(sub, s), form_.Runs(ip, mu, mu, s), ip, y_.N);
    Keep({Note::kContinuation, ip, 0, mu, 0, nullptr});
  }

  void Lateral(const Sub& sub, int i, long long u, long long z, double w) {
    if (u > z) return;  // growth count above the age count: nothing there
    for (int s = 0; s < y_.S; ++s) Read(Own(sub, s), form_.Runs(i, u - 1, z - 1, s), i, u);
    Keep({Note::kLateral, i, 0, u, w, nullptr, z});
  }

  void Reiteration(const Sub& sub, long long u, long long z, int r, double w) {
    if (u > z) return;
    if (u - 1 == sub.m && z - 1 == sub.n) {
      selfU_[r] = std::max<long long>(selfU_[r], u);
    } else if (Before(u - 1, z - 1, sub.m, sub.n)) {
      Read(Own(sub, r), form_.Runs(sub.j, u - 1, z - 1, r + 1), sub.j, u);
    } else {
      return;  // a substructure not reached yet in the loops holds nothing
    }
    Keep({Note::kReiteration, sub.j, r, u, w, nullptr, z});
  }

 private:
  Ages Own(const Sub& sub, int s) const { return form_.Runs(sub.j, sub.m, sub.n, s); }

  void Keep(const Note& note) {
    if (count_[at_] < capacity_) notes_[at_][count_[at_]] = note;
    ++count_[at_];
  }

  void Settle() {
    if (!waits_) return;
    for (Index e = 0; e < count_[waitingAt_]; ++e) Take(waiting_, notes_[waitingAt_][e]);
    waits_ = false;
  }

  // The runs of to cover those of from at ages i0 and above, below count,
  // which are asked for.
  void Read(const Ages& to, const Ages& from, int i0, long long count) {
    for (int i = i0; i < y_.P; ++i) {
      to[i].Cover(from[i].lo, std::min<long long>(from[i].hi, count));
      from[i].Prefetch(count);
    }
  }

  void Take(const Sub& sub, const Note& note) {
    switch (note.kind) {
      case Note::kOwn:
        for (int s = 0; s < y_.S; ++s) {
          const Run& r = Own(sub, s)[sub.j];
          const double* ys = note.Y + Index{kKinds} * N_ * s;
          // The rows of Y outside the run are all zero.
          for (long long a = std::max(0, r.lo); a <= std::min<long long>(sub.m, r.hi - 1); ++a) {
            const double* ya = ys + kKinds * a;
            double* site = r.data + kSite * (a - r.lo);
            for (int k = 0; k < 5; ++k) site[k] = ya[k];
            site[5] = ya[6];
            site[6] = ya[7];
          }
        }
        break;
      case Note::kOnes:
        for (int s = 0; s < y_.S; ++s) {
          const Run& r = Own(sub, s)[sub.j];
          for (long long a = note.count; a <= sub.m; ++a) r.data[kSite * (a - r.lo) + kUnit] = 1;
        }
        break;
      case Note::kContinuation:
        for (int s = 0; s < y_.S; ++s) {
          const Ages from = form_.Runs(note.age, note.count, note.count, s), to = Own(sub, s);
          for (int i = note.age; i < y_.P; ++i) AddRun<false>(to[i], from[i], y_.N, 0);
        }
        break;
      case Note::kLateral:
        for (int s = 0; s < y_.S; ++s) {
          const Ages from = form_.Runs(note.age, note.count - 1, note.z - 1, s), to = Own(sub, s);
          for (int i2 = note.age; i2 < y_.P; ++i2) AddRun<true>(to[i2], from[i2], note.count, note.w);
        }
        break;
      case Note::kReiteration: {
        const Ages from = form_.Runs(sub.j, note.count - 1, note.z - 1, note.order + 1);
        const Ages to = Own(sub, note.order);
        for (int i2 = sub.j; i2 < y_.P; ++i2) AddRun<true>(to[i2], from[i2], note.count, note.w);
        break;
      }
    }
  }

  CompactForm& form_;
  const Layout& y_;
  const int N_;
  // Two buffers of notes: the substructure visited and the one waiting.
  Note* const notes_[2];
  const Index capacity_;
  Index count_[2] = {};
  int at_ = 1;
  Sub waiting_{};
  int waitingAt_ = 0;
  bool waits_ = false;
  long long selfU_[kMaxOrders];               // by order: the largest u of a reiteration into itself
  int first_[kMaxOrders], last_[kMaxOrders];  // by order: nonzero rows of Y up to m
};

// ---- Writing out.

// Whole cache lines, 64-byte aligned at both ends, written around the caches:
// the arrays are far larger than they are.
struct PlainLines {
  static void Copy(double* to, const double* from, Index lines) {
    std::copy_n(from, kLine * lines, to);
  }
  static void Zero(double* to, Index lines) { std::fill_n(to, kLine * lines, 0.0); }
  static void Fence() {}
};

#if PK_TOPO_SSE2
struct Sse2Lines {
  static void Copy(double* to, const double* from, Index lines) {
    for (Index e = 0; e < kLine * lines; e += 2) _mm_stream_pd(to + e, _mm_load_pd(from + e));
  }
  static void Zero(double* to, Index lines) {
    const __m128d zero = _mm_setzero_pd();
    for (Index e = 0; e < kLine * lines; e += 2) _mm_stream_pd(to + e, zero);
  }
  static void Fence() { _mm_sfence(); }
};
#endif

#if PK_TOPO_AVX2
struct Avx2Lines {
  __attribute__((target("avx2"))) static void Copy(double* to, const double* from, Index lines) {
    for (Index e = 0; e < kLine * lines; e += 4)
      _mm256_stream_pd(to + e, _mm256_load_pd(from + e));
  }
  __attribute__((target("avx2"))) static void Zero(double* to, Index lines) {
    const __m256d zero = _mm256_setzero_pd();
    for (Index e = 0; e < kLine * lines; e += 4) _mm256_stream_pd(to + e, zero);
  }
  static void Fence() { _mm_sfence(); }
};
#endif

// Writes runs of reals in order: whole lines from a staging area that sits
// in its lines as the run does in its own, and the partial lines at the two
// ends of a run with plain stores.
template <class Lines>
class LineWriter {
 public:
  explicit LineWriter(double* stage) : stage_(stage) {}

  void Begin(double* to) {
    const Index lead =
        static_cast<Index>(reinterpret_cast<std::uintptr_t>(to) / sizeof(double) % kLine);
    line_ = to - lead;
    head_ = lead;
    fill_ = lead;
  }

  // Room for the next count reals (count at most kStage - kLine).
  double* Put(Index count) {
    if (fill_ + count > kStage) Flush();
    double* at = stage_ + fill_;
    fill_ += count;
    return at;
  }

  void Zeros(Index count) {
    while (count > 0 && fill_ % kLine != 0) {
      stage_[fill_++] = 0;
      --count;
    }
    if (count == 0) return;
    Flush();
    const Index lines = count / kLine;
    Lines::Zero(line_, lines);
    line_ += kLine * lines;
    for (Index k = 0; k < count % kLine; ++k) stage_[fill_++] = 0;
  }

  // Writes what is left; the run's last line takes the plain stores.
  void End() {
    Flush();
    for (Index k = head_; k < fill_; ++k) line_[k] = stage_[k];
    head_ = fill_ = 0;
  }

 private:
  void Flush() {
    const Index lines = fill_ / kLine;
    if (lines == 0) return;
    Index first = 0;
    if (head_ > 0) {
      // The run's first line: the reals before the run are not ours.
      for (Index k = head_; k < kLine; ++k) line_[k] = stage_[k];
      head_ = 0;
      first = 1;
    }
    Lines::Copy(line_ + kLine * first, stage_ + kLine * first, lines - first);
    const Index done = kLine * lines;
    for (Index k = done; k < fill_; ++k) stage_[k - done] = stage_[k];
    fill_ -= done;
    line_ += done;
  }

  double* const stage_;
  double* line_ = nullptr;  // the line of the destination that stage_[0] stands for
  Index head_ = 0;          // reals of that line before the run
  Index fill_ = 0;          // reals staged
};

// A run of zeros straight to its lines.
template <class Lines>
void WriteZeros(double* to, Index count) {
  double* const end = to + count;
  double* line = std::min(AlignToLine(to), end);
  std::fill(to, line, 0.0);
  const Index lines = (end - line) / kLine;
  Lines::Zero(line, lines);
  std::fill(line + kLine * lines, end, 0.0);
}

// U and O from the compact form, row (m, n, i, s) by row in their own order:
// the rows of m <= n first, which the form serves, then the unreached blocks
// it lived in. The runs of the next row are asked for while one is written.
template <class Lines>
void WriteOut(const CompactForm& form, const KernelArgs& a, const Layout& y) {
  double* const U = a.out20 + a.o20;
  double* const O = a.out23 + a.o23;
  const int P = a.P;
  LineWriter<Lines> organs(form.Stage(0)), units(form.Stage(1));
  const Index piece = (kStage - kLine) / y.oA;  // unit ages staged at once
  // The sites of a row are anywhere in the form: those of the row two
  // ahead, and the runs of the one after, are asked for while a row is
  // written.
  constexpr Index kAhead = 2;
  const auto ask = [&](Index m, Index n, int i, int s) {
    if (m + kAhead <= n) {
      const Run* next = form.Row(m + kAhead, n, i, s);
      for (int j = 0; j <= i; ++j) next[j].Prefetch(y.N);
    }
    if (m + kAhead + 1 <= n) __builtin_prefetch(form.Row(m + kAhead + 1, n, i, s));
  };
  for (int s = 0; s < y.S; ++s) {
    for (int i = 0; i < P; ++i) {
      for (Index n = 0; n < y.N; ++n) {
        organs.Begin(O + y.oN * n + y.oI * i + y.oS * s);
        units.Begin(U + y.uN * n + y.uI * i + y.uS * s);
        for (Index m = -kAhead; m < 0; ++m) ask(m, n, i, s);
        for (Index m = 0; m <= n; ++m) {
          ask(m, n, i, s);
          // Substructures of ages above i hold no units of age i.
          const Run* row = form.Row(m, n, i, s);
          Index from = y.N, reach = 0;
          for (int j = 0; j <= i; ++j) {
            if (row[j].Size() <= 0) continue;
            from = std::min<Index>(from, row[j].lo);
            reach = std::max<Index>(reach, row[j].hi);
          }
          if (reach == 0) from = 0;
          organs.Zeros(y.oA * from);
          units.Zeros(y.uA * from);
          // The unit ages the runs cover, a piece at a time: zeros first,
          // then the sites of each run.
          for (Index b0 = from; b0 < reach; b0 += piece) {
            const Index b1 = std::min(reach, b0 + piece);
            double* const chunks = organs.Put(y.oA * (b1 - b0));
            double* const unit = units.Put(y.uA * (b1 - b0));
            std::fill_n(chunks, y.oA * (b1 - b0), 0.0);
            std::fill_n(unit, y.uA * (b1 - b0), 0.0);
            for (int j = 0; j <= i; ++j) {
              const Run& r = row[j];
              for (Index b = std::max<Index>(r.lo, b0); b < std::min<Index>(r.hi, b1); ++b) {
                const double* site = r.data + kSite * (b - r.lo);
                double* chunk = chunks + y.oA * (b - b0) + kKinds * j;
                for (int k = 0; k < 5; ++k) chunk[k] = site[k];
                chunk[5] = site[0];
                chunk[6] = site[5];
                chunk[7] = site[6];
                unit[y.uA * (b - b0) + j] = site[kUnit];
              }
            }
          }
          organs.Zeros(y.oA * (y.N - reach));
          units.Zeros(y.uA * (y.N - reach));
        }
        organs.End();
        units.End();
      }
    }
  }
  // The compact form is not read from here on.
  Arena blocks(a, y);
  for (Index b = 0; b < blocks.BlockCount(); ++b) {
    double *begin, *end;
    blocks.Block(b, &begin, &end);
    WriteZeros<Lines>(begin, end - begin);
  }
  Lines::Fence();
}

// Whether every lateral and reiteration weight is finite.
inline bool FiniteWeights(const KernelArgs& a) {
  for (int j = 0; j < a.P; ++j)
    for (int i = j; i < a.P; ++i)
      if (!std::isfinite(a.E[j + a.P * i] * a.in17[a.o17 + 3 + 4 * (j + a.P * i)])) return false;
  return true;
}

// The whole computation. False, with the report filled, when an index
// derived from the inputs would leave its array; the arrays then hold
// nothing of use. U and O are written whole; V and W must hold 0.0.
template <class Lines>
bool Compute(const KernelArgs& a, FaultReport* report) {
  if (a.N < 0 || a.P < 0 || a.S < 0 || a.P > kMaxAges || a.S > kMaxOrders || a.K != kKinds)
    return true;
  const Bound bounds[7] = {{5, a.T},       {6, a.X},       {7, a.G},  {11, a.tau},
                           {14, a.delta0}, {15, a.delta1}, {16, a.rho}};
  if (FindNonFiniteBound(a.P, bounds, report)) return false;
  // Without orders no element is addressed (and N is not bounded by any size).
  const Layout y(a.P, a.S > 0 ? a.N : 0, a.S);
  {
    CompactForm form(a, y);
    if (FiniteWeights(a) && form.Open()) {
      Compact compact(form, a, y);
      const Outcome o = Rules(a, y, report).Run(compact);
      if (o == Outcome::Fault) return false;
      if (o == Outcome::Done) {
        WriteOut<Lines>(form, a, y);
        return true;
      }
      // No room left: V and W hold part of the computation.
      WriteZeros<Lines>(a.out21 + a.o21, y.vS * y.S);
      WriteZeros<Lines>(a.out22 + a.o22, y.wS * y.S);
    }
  }
  // In place, from zeros: the compact form may have used the unreached blocks.
  WriteZeros<Lines>(a.out20 + a.o20, y.uS * y.S);
  WriteZeros<Lines>(a.out23 + a.o23, y.oS * y.S);
  Lines::Fence();
  InPlace inPlace(a, y);
  return Rules(a, y, report).Run(inPlace) == Outcome::Done;
}

// The computation compiled for the widest lines the processor can write.
#if PK_TOPO_AVX2
__attribute__((target("avx2"), flatten)) bool RunTopoAvx2(const KernelArgs& a,
                                                          FaultReport* report) {
  return Compute<Avx2Lines>(a, report);
}
#endif

bool RunTopo(const KernelArgs& a, FaultReport* report) {
#if PK_TOPO_AVX2
  if (__builtin_cpu_supports("avx2")) return RunTopoAvx2(a, report);
#endif
#if PK_TOPO_SSE2
  return Compute<Sse2Lines>(a, report);
#else
  return Compute<PlainLines>(a, report);
#endif
}

// Argument names as the per-age tables of the model call them.
const char* const kArgNames[20] = {"",      "N",     "P",     "S",      "",       "T",    "X",
                                   "G",     "phi",   "psi",   "omega",  "tau",    "",     "E",
                                   "delta0", "delta1", "rho", "Q",     "R",      "L"};

// The dimensions of a three-dimensional real hypermatrix, or false when the
// raw argument is anything else.
bool ReadHyper3(const int* h, long long dims[3]) {
  phytokern::Arg arg;
  if (!phytokern::ReadHyper(h, &arg) || h[30] != 3) return false;
  for (int k = 0; k < 3; ++k) dims[k] = phytokern::HyperDim(h, k);
  return true;
}

struct Built {
  int position;
  int rank;
  long long dims[7];
  bool written;     ///< the kernel writes every element: no fill needed
  long long count;
};

// Reserves a position and builds in it a hypermatrix from the header words of
// tmpl, zero-filled unless the kernel writes it whole. Returns its data
// offset, or -1 when the host refuses the reservation.
int BuildHyper(const Built& b, const int* tmpl) {
  c_local = b.position;
  if (!createdata_(&c_local, static_cast<int>(148 + 4 * b.rank + 8 * b.count))) return -1;
  int* h = GetData(b.position);
  std::memcpy(h, tmpl, 32 * sizeof(int));
  const int count = static_cast<int>(b.count);
  h[30] = b.rank;
  h[4] = h[3] + 2 + (b.rank + 1) / 2;
  h[5] = h[4] + 2 + count;
  for (int k = 0; k < b.rank; ++k) h[32 + k] = static_cast<int>(b.dims[k]);
  int* field = h + 2 * h[4] + 4;
  field[0] = 1;
  field[1] = count;
  field[2] = 1;
  field[3] = 0;
  double* data = reinterpret_cast<double*>(h) + h[4] + 4;
  if (!b.written) std::fill_n(data, count, 0.0);
  return h[4] + 4;
}

// Everything about the arguments that can be checked before anything is
// reserved. Reports the first fault and returns false.
bool CheckArguments(const char* fname, const int rows[17], const int cols[17],
                    const int* ints[4], int* const raw[3], long long* outN, long long* outP,
                    long long* outS) {
  for (int k = 1; k <= 3; ++k) {
    if (static_cast<long long>(rows[k]) * cols[k] < 1) {
      Scierror(999, "%s: argument %d (%s) is empty\n", fname, k, kArgNames[k]);
      return false;
    }
  }
  const long long N = ints[1][0], P = ints[2][0], S = ints[3][0];
  if (N < 0) {
    Scierror(999, "%s: argument 1 (N) is %lld; the number of growth cycles cannot be negative\n",
             fname, N);
    return false;
  }
  if (P < 0 || P > kMaxAges) {
    Scierror(999,
             "%s: argument 2 (P) is %lld; the number of physiological ages must lie in 0..%d\n",
             fname, P, kMaxAges);
    return false;
  }
  if (S < 0 || S > kMaxOrders) {
    Scierror(999, "%s: argument 3 (S) is %lld; the number of orders must lie in 0..%d\n", fname,
             S, kMaxOrders);
    return false;
  }
  for (int k = 5; k <= 16; ++k) {
    if (k == 12) continue;
    const long long need = k == 13 ? P * kZones : P;
    const long long have = static_cast<long long>(rows[k]) * cols[k];
    if (have < need) {
      Scierror(999, "%s: argument %d (%s) has %lld elements; P = %lld needs %lld\n", fname, k,
               kArgNames[k], have, P, need);
      return false;
    }
  }
  const long long expected[3][3] = {{4, P, kZones}, {kKinds, 5, P}, {4, kSteps, P}};
  for (int k = 0; k < 3; ++k) {
    long long dims[3];
    if (!ReadHyper3(raw[k], dims)) {
      Scierror(999, "%s: argument %d (%s) must be a real hypermatrix of three dimensions\n",
               fname, 17 + k, kArgNames[17 + k]);
      return false;
    }
    if (k == 1 && dims[0] != kKinds) {
      Scierror(999, "%s: argument 18 (R) has %lld organ kinds in its first dimension; topo works "
               "with %d\n", fname, dims[0], kKinds);
      return false;
    }
    if (dims[0] != expected[k][0] || dims[1] != expected[k][1] || dims[2] != expected[k][2]) {
      Scierror(999, "%s: argument %d (%s) is %lldx%lldx%lld; P = %lld needs %lldx%lldx%lld\n",
               fname, 17 + k, kArgNames[17 + k], dims[0], dims[1], dims[2], P, expected[k][0],
               expected[k][1], expected[k][2]);
      return false;
    }
  }
  *outN = N;
  *outP = P;
  *outS = S;
  return true;
}

// Reiteration at order r reads order r + 1, so an age that reiterates through
// G orders needs more than G orders in all.
bool CheckReiteration(const char* fname, long long P, long long S, const double* G,
                      const double* E, const double* Q) {
  for (long long j = 0; j < P; ++j) {
    const double w = E[j + P * j] * Q[3 + 4 * (j + P * j)];
    if (G[j] > 0 && w != 0 && !(G[j] <= static_cast<double>(S - 1))) {
      Scierror(999, "%s: age %lld reiterates through G = %g orders, which needs more than S = "
               "%lld orders\n", fname, j + 1, G[j], S);
      return false;
    }
  }
  return true;
}

void ReportFault(const char* fname, const FaultReport& r, int N) {
  const int j = r.age + 1, i = r.other + 1;
  switch (r.fault) {
    case Fault::None:
      break;
    case Fault::PatternIndex:
      Scierror(999, "%s: argument 19 (L) would be read at creation step %lld of age %d, past "
               "its last step %d\n", fname, r.value, j, kSteps - 1);
      break;
    case Fault::NotFinite:
      Scierror(999, "%s: argument %lld (%s) is %g for age %d; it bounds loops and indices and "
               "must be finite\n", fname, r.value, kArgNames[r.value], r.real, j);
      break;
    case Fault::LateralU:
      Scierror(999, "%s: the laterals of age %d on age %d reach growth count u = %lld, outside "
               "1..N = %d\n", fname, i, j, r.value, N);
      break;
    case Fault::LateralZ:
      Scierror(999, "%s: the laterals of age %d on age %d reach age count z = %lld, outside "
               "1..N = %d\n", fname, i, j, r.value, N);
      break;
    case Fault::LateralZ2:
      Scierror(999, "%s: the laterals of age %d on age %d reach age count z2 = %lld, outside "
               "1..N = %d\n", fname, i, j, r.value, N);
      break;
    case Fault::ReiterOrder:
      Scierror(999, "%s: the reiteration of age %d would read order %lld, past the last one\n",
               fname, j, r.value);
      break;
    case Fault::ReiterU:
      Scierror(999, "%s: the reiteration of age %d reaches growth count u = %lld, outside "
               "1..N = %d\n", fname, j, r.value, N);
      break;
  }
}

}  // namespace

extern "C" void topo(int N, int P, int S, int K, int o17, int o20, int o21, int o22, int o23,
                     int o24, int* ints4, double* T, double* X, double* G, double* phi,
                     double* psi, double* omega, double* tau, double* reals12, double* E,
                     double* delta0, double* delta1, double* rho, double* in17, double* in18,
                     double* in19, double* out20, double* out21, double* out22, double* out23,
                     double* out24, double* out25) {
  (void)ints4;
  (void)reals12;
  FaultReport report;
  RunTopo({N, P, S, K, o17, o20, o21, o22, o23, o24, T, X, G, phi, psi, omega, tau, E, delta0,
           delta1, rho, in17, in18, in19, out20, out21, out22, out23, out24, out25},
          &report);
}

extern "C" int inttopo(char* fname) {
  if (!phytokern::CheckCallCounts(fname, &c_local, &c1_local, 19, 4)) return 0;

  int rows[17] = {}, cols[17] = {}, l[17] = {};
  for (int k = 1; k <= 16; ++k) {
    c_local = k;
    if (!getrhsvar_(&c_local, const_cast<char*>(k <= 4 ? "i" : "d"), &rows[k], &cols[k], &l[k],
                    1))
      return 0;
  }
  int* const raw[3] = {GetData(17), GetData(18), GetData(19)};

  int* const istk = reinterpret_cast<int*>(stack_);
  const int* ints[4] = {nullptr, istk + l[1] - 1, istk + l[2] - 1, istk + l[3] - 1};
  double* d[17] = {};
  for (int k = 5; k <= 16; ++k) d[k] = stack_ + l[k] - 1;

  long long N = 0, P = 0, S = 0;
  if (!CheckArguments(fname, rows, cols, ints, raw, &N, &P, &S)) return 0;
  const long long K = raw[1][32];
  const int o17 = raw[0][4] + 4;
  const double* Q = reinterpret_cast<const double*>(raw[0]) + o17;
  {
    const Bound bounds[7] = {{5, d[5]},   {6, d[6]},   {7, d[7]},  {11, d[11]},
                             {14, d[14]}, {15, d[15]}, {16, d[16]}};
    FaultReport report;
    if (FindNonFiniteBound(static_cast<int>(P), bounds, &report)) {
      ReportFault(fname, report, static_cast<int>(N));
      return 0;
    }
  }
  if (!CheckReiteration(fname, P, S, d[7], d[13], Q)) return 0;

  // U and O, nearly all zeros, are written whole by the kernel in one pass.
  Built built[6] = {
      {20, 6, {P, N, N, N, P, S}, true, 0}, {21, 5, {P, N, N, N, S}, false, 0},
      {22, 4, {P, N, N, S}, false, 0},       {23, 7, {K, P, N, N, N, P, S}, true, 0},
      {24, 3, {K, N, S}, false, 0},          {25, 3, {kKinds, 1, 1}, false, 0},
  };
  for (Built& b : built) {
    // In reals, so that no product overflows; exact up to far past INT_MAX.
    double reals = 1;
    for (int k = 0; k < b.rank; ++k) reals *= static_cast<double>(b.dims[k]);
    if (reals > INT_MAX || 148.0 + 4 * b.rank + 8 * reals > INT_MAX) {
      Scierror(999, "%s: position %d would hold %.6g reals for N = %lld, P = %lld, S = %lld, "
               "more than a 32-bit size allows\n", fname, b.position, reals, N, P, S);
      return 0;
    }
    b.count = static_cast<long long>(reals);
  }

  int offset[6];
  for (int k = 0; k < 6; ++k) {
    const int* tmpl = k < 5 ? raw[0] : GetData(24);
    offset[k] = BuildHyper(built[k], tmpl);
    if (offset[k] < 0) return 0;
  }

  double* out[6];
  for (int k = 0; k < 6; ++k) out[k] = reinterpret_cast<double*>(GetData(20 + k));
  FaultReport report;
  const KernelArgs args = {
      static_cast<int>(N), static_cast<int>(P), static_cast<int>(S), static_cast<int>(K), o17,
      offset[0], offset[1], offset[2], offset[3], offset[4],
      d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[13], d[14], d[15], d[16],
      reinterpret_cast<double*>(raw[0]), reinterpret_cast<double*>(raw[1]),
      reinterpret_cast<double*>(raw[2]), out[0], out[1], out[2], out[3], out[4], out[5]};
  const bool done = RunTopo(args, &report);
  if (!done) {
    ReportFault(fname, report, static_cast<int>(N));
    return 0;
  }
  for (int k = 1; k <= 4; ++k) intersci_[PK_INTERSCI_LHSVAR + k] = 19 + k;
  return 0;
}
