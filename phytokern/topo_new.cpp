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

#include "arguments.h"
#include "phytokern.h"

// On x86 the kernel also has a build for processors with AVX2, chosen at
// run time; PK_TOPO_PORTABLE_ONLY leaves it out.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(PK_TOPO_PORTABLE_ONLY)
#  include <immintrin.h>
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

// The arrays hold 0.0 on entry, and no element the computation stores is ever
// -0.0: every sum starts at +0.0, and in round-to-nearest x + y is -0.0 only
// when both are. Adding a zero term therefore leaves an element as it is,
// and the adds below skip such terms without loading the destination, which
// for most of the organ counts is never touched at all.
//
// Kind 5 of the organ counts ends as a copy of kind 0. Every write of an
// organ chunk (the eight kinds of one element) ends by copying its kind 0
// into kind 5, so the kind-5 terms themselves play no part.

// dst[e] += w * src[e] over count unit ages, stride apart. The source never
// overlaps a different element of the destination, so the order is free.
inline void AddScaledUnits(double* dst, const double* src, double w, Index count, Index stride) {
  for (Index b = 0; b < count; ++b) {
    const double v = w * src[b * stride];
    if (v != 0) dst[b * stride] += v;
  }
}

// The same, asking for the organ chunks of every unit that exists, to be
// added next.
inline void AddScaledUnitsAsking(double* dst, const double* src, double w, Index count,
                                 Index stride, const double* organDst, const double* organSrc,
                                 Index organStride) {
  // An infinite or NaN weight turns a zero unit into a NaN term: only a
  // finite weight lets a zero unit be skipped.
  const bool finite = std::isfinite(w);
  for (Index b = 0; b < count; ++b) {
    const double x = src[b * stride];
    if (x == 0 && finite) continue;
    __builtin_prefetch(organSrc + b * organStride);
    __builtin_prefetch(organSrc + b * organStride + kKinds - 1);
    __builtin_prefetch(organDst + b * organStride, 1);
    __builtin_prefetch(organDst + b * organStride + kKinds - 1, 1);
    const double v = w * x;
    if (v != 0) dst[b * stride] += v;
  }
}

inline void AddUnits(double* dst, const double* src, Index count, Index stride) {
  for (Index b = 0; b < count; ++b) {
    const double v = src[b * stride];
    if (v != 0) dst[b * stride] += v;
  }
}

// Organ chunks added kind by kind, on any processor: d += w * q (or q,
// unscaled) for every kind but 5, unless every term is zero; kind 5 of d
// then takes kind 0. A NaN term compares unequal to 0 and is added.
struct PortableChunks {
  template <bool kScaled>
  static void Add(double* d, const double* q, double w) {
    double v[kKinds];
    bool any = false;
    for (int k = 0; k < kKinds; ++k) {
      v[k] = k == 5 ? 0.0 : kScaled ? w * q[k] : q[k];
      any |= v[k] != 0;
    }
    if (!any) return;
    for (int k = 0; k < kKinds; ++k) d[k] += v[k];
    d[5] = d[0];
  }
};

#if PK_TOPO_AVX2
// The same in two 4-wide halves, kind 5 being lane 1 of the upper one. The
// target is AVX2 alone, without FMA: a product and a sum must stay two
// roundings.
struct Avx2Chunks {
  template <bool kScaled>
  __attribute__((target("avx2"))) static void Add(double* d, const double* q, double w) {
    __m256d lo = _mm256_loadu_pd(q);
    __m256d hi = _mm256_loadu_pd(q + 4);
    if (kScaled) {
      const __m256d wv = _mm256_set1_pd(w);
      lo = _mm256_mul_pd(wv, lo);
      hi = _mm256_mul_pd(wv, hi);
    }
    hi = _mm256_blend_pd(hi, _mm256_setzero_pd(), 0x2);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d nz =
        _mm256_or_pd(_mm256_cmp_pd(lo, zero, _CMP_NEQ_UQ), _mm256_cmp_pd(hi, zero, _CMP_NEQ_UQ));
    if (_mm256_movemask_pd(nz) == 0) return;
    const __m256d dlo = _mm256_add_pd(_mm256_loadu_pd(d), lo);
    const __m256d dhi = _mm256_add_pd(_mm256_loadu_pd(d + 4), hi);
    _mm256_storeu_pd(d, dlo);
    _mm256_storeu_pd(d + 4, _mm256_blend_pd(dhi, _mm256_permute4x64_pd(dlo, 0), 0x2));
  }
};
#endif

template <class Chunks>
inline void AddScaledOrgans(double* dst, const double* src, double w, Index count,
                            Index stride) {
  constexpr Index kAhead = 4;
  for (Index b = 0; b < count; ++b) {
    if (b + kAhead < count) {
      __builtin_prefetch(src + (b + kAhead) * stride);
      __builtin_prefetch(src + (b + kAhead) * stride + kKinds - 1);
      __builtin_prefetch(dst + (b + kAhead) * stride, 1);
      __builtin_prefetch(dst + (b + kAhead) * stride + kKinds - 1, 1);
    }
    Chunks::template Add<true>(dst + b * stride, src + b * stride, w);
  }
}

template <class Chunks>
inline void AddOrgans(double* dst, const double* src, Index count, Index stride) {
  for (Index b = 0; b < count; ++b)
    Chunks::template Add<false>(dst + b * stride, src + b * stride, 0);
}

// The arguments of the kernel, as one bundle.
struct KernelArgs {
  int N, P, S, K, o17, o20, o21, o22, o23, o24;
  const double *T, *X, *G, *phi, *psi, *omega, *tau, *E, *delta0, *delta1, *rho;
  const double *in17, *in18, *in19;
  double *out20, *out21, *out22, *out23, *out24, *out25;
};

// The whole computation, phase by phase in the order the model gives them.
// Run returns false, with the report filled, when an index derived from the
// inputs would leave its array; the arrays then hold a partial computation.
template <class Chunks>
class TopoComputation {
 public:
  TopoComputation(const KernelArgs& a, FaultReport* report)
      : a_(a),
        // Without orders no element is addressed (and N is not bounded by any size).
        y_(a.P, a.S > 0 ? a.N : 0, a.S),
        N_(a.N),
        P_(a.P),
        S_(a.S),
        Q_(a.in17 + a.o17),
        R_(a.in18 + a.o17),
        L_(a.in19 + a.o17),
        U_(a.out20 + a.o20),
        V_(a.out21 + a.o21),
        W_(a.out22 + a.o22),
        O_(a.out23 + a.o23),
        Y_(a.out24 + a.o24),
        g_(a.out25 + a.o24),
        report_(report) {}

  bool Run() {
    if (N_ < 0 || P_ < 0 || S_ < 0 || P_ > kMaxAges || S_ > kMaxOrders || a_.K != kKinds)
      return true;
    const Bound bounds[7] = {{5, a_.T},       {6, a_.X},       {7, a_.G},  {11, a_.tau},
                             {14, a_.delta0}, {15, a_.delta1}, {16, a_.rho}};
    if (FindNonFiniteBound(P_, bounds, report_)) return false;
    RemainingLife();
    for (auto& row : extent_) std::fill_n(row, kExtentCap, N_);
    for (int j = P_ - 1; j >= 0; --j) {
      UnitOrganNumbers(j);
      StartAge(j);
      for (int n = 0; n < y_.N; ++n) {
        if (!OwnUnitTable(j, n)) return false;
        for (int m = 0; m <= n; ++m) {
          Sub sub(y_, j, m, n);
          OwnUnits(sub);
          // The order accumulator starts empty.
          std::fill_n(acc_, S_, 0.0);
          UnitsAndContinuation(sub);
          PrefetchNextContinuation(sub);
          if (!Laterals(sub)) return false;
          if (!Reiteration(sub)) return false;
          Totals(sub);
          if (m == n && n < kExtentCap)
            extent_[j][n] = static_cast<int>(std::min<long long>(sub.reach, N_));
        }
      }
    }
    // Kind 5 needs no pass of its own: every chunk write above ended with it.
    return true;
  }

 private:
  // Substructure (j, m, n): its offsets in U, V, W and O, its age t and one
  // past the largest unit age written into it.
  struct Sub {
    int j, m, n;
    long long t;
    Index u, v, w, o;
    long long reach;
    Sub(const Layout& y, int j_, int m_, int n_)
        : j(j_),
          m(m_),
          n(n_),
          t(n_ + 1),
          u(j_ + y.uM * m_ + y.uN * n_),
          v(j_ + y.vM * m_ + y.vN * n_),
          w(j_ + y.wM * m_ + y.wN * n_),
          o(y.oJ * j_ + y.oM * m_ + y.oN * n_),
          reach(m_ + 1) {}
  };

  double q(int yq, int j, int l) const { return Q_[yq + 4 * (j + P_ * l)]; }
  double e(int j, int l) const { return a_.E[j + P_ * l]; }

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

  // One past the unit ages a continuation read at (mu, mu) can hold, for
  // substructure (j, m, n): reading this very substructure (X[j] = j + 1,
  // mu = n) finds only the own units written just before. An extent not yet
  // recorded still holds N.
  Index ContinuationExtent(int j, long long m, long long n, long long mu) const {
    return ip_ == j && mu == n ? m + 1 : mu < kExtentCap ? extent_[ip_][mu] : N_;
  }

  // Own units: which organs a unit of each unit age carries, by the presence
  // pattern and the organs' lifespan, onset and cutoff. Y starts empty.
  bool OwnUnitTable(int j, int n) {
    const long long t = n + 1;
    for (int s = 0; s < S_; ++s)
      for (int a = 0; a <= n; ++a)
        for (int k = 0; k < kKinds; ++k) Y_[k + kKinds * (a + Index{N_} * s)] = 0;
    for (int s = 0; s < S_; ++s) {
      for (int k = 0; k < kKinds; ++k) {
        const double R0 = R_[k + kKinds * (0 + 5 * j)];
        const double R1 = R_[k + kKinds * (1 + 5 * j)];
        const double R2 = R_[k + kKinds * (2 + 5 * j)];
        for (int a = 0; a <= n; ++a) {
          const long long x = n - a + 1;
          const long long p = a + 1;
          if (!(R1 <= Real(x) && Real(x) < R2 + R0 - 1)) continue;
          long long f = 1;
          if (k <= 1 || k == 3 || k == 4) {
            const int row = k <= 1 ? 0 : k - 2;
            long long at = k <= 1 ? n - a : n - a + 1;
#if !PK_WINDOWS_BUILD
            if (k >= 3) at += s;
#endif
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
          Y_[k + kKinds * (a + Index{N_} * s)] = v;
        }
      }
    }
    return true;
  }

  // Own units into the organ counts and the kind-0 running sums. The chunks
  // are still 0.0 here: an all-zero row of Y leaves them so.
  void OwnUnits(const Sub& sub) {
    for (int s = 0; s < S_; ++s) {
      double* o = O_ + sub.o + y_.oI * sub.j + y_.oS * s;
      const double* ys = Y_ + Index{kKinds} * N_ * s;
      for (int a = 0; a <= sub.m; ++a) {
        const double* ya = ys + kKinds * a;
        bool any = false;
        for (int k = 0; k < kKinds; ++k) any |= ya[k] != 0;
        if (!any) continue;
        double* oa = o + y_.oA * a;
        for (int k = 0; k < kKinds; ++k) oa[k] = ya[k];
        oa[5] = oa[0];
      }
      double* v = V_ + sub.v + y_.vS * s;
      double sum = 0;
      for (int b = 0; b <= sub.m; ++b) {
        sum += ys[kKinds * b];
        v[y_.vB * b] = sum;
      }
    }
  }

  // Units of age j, then the continuation at its counts (mu, mu).
  void UnitsAndContinuation(Sub& sub) {
    const int j = sub.j, m = sub.m, n = sub.n;
    if (!(truncTj_ < sub.t)) {
      for (int s = 0; s < S_; ++s)
        for (int a = 0; a <= m; ++a) U_[sub.u + y_.uA * a + y_.uI * j + y_.uS * s] = 1;
      return;
    }
    if (n - truncTj_ + 1 < m + 1) {
      const long long a0 = Trunc(n - Tj_ + 1);
      for (int s = 0; s < S_; ++s)
        for (long long a = a0; a <= m; ++a) U_[sub.u + y_.uA * a + y_.uI * j + y_.uS * s] = 1;
    }
    const long long mu = Continuation(m, n);
    if (mu < 0) return;
    const Index uSrc = ip_ + y_.uM * mu + y_.uN * mu;
    const Index oSrc = y_.oJ * ip_ + y_.oM * mu + y_.oN * mu;
    const Index upTo = ContinuationExtent(j, m, n, mu);
    sub.reach = std::max<long long>(sub.reach, upTo);
    // A substructure of age ip holds units of ages ip and above only.
    for (int s = 0; s < S_; ++s) {
      for (int i = ip_; i < P_; ++i) {
        const Index ui = y_.uI * i + y_.uS * s;
        AddUnits(U_ + sub.u + ui, U_ + uSrc + ui, upTo, y_.uA);
        const Index oi = y_.oI * i + y_.oS * s;
        AddOrgans<Chunks>(O_ + sub.o + oi, O_ + oSrc + oi, upTo, y_.oA);
      }
    }
    for (int s = 0; s < S_; ++s) {
      if (m - 1 + truncTj_ - n > 0) {
        const double add = V_[ip_ + y_.vB * mu + y_.vM * mu + y_.vN * mu + y_.vS * s];
        for (long long b = Trunc(n - Tj_ + 1); b <= m; ++b) V_[sub.v + y_.vB * b + y_.vS * s] += add;
      }
    }
    for (int s = 0; s < S_; ++s)
      W_[sub.w + y_.wS * s] += W_[ip_ + y_.wM * mu + y_.wN * mu + y_.wS * s];
  }

  // The chunks the next substructure's continuation will write load while
  // this one is finished; a unit count of 0 marks a chunk that is most likely
  // all zero.
  void PrefetchNextContinuation(const Sub& sub) const {
    const int m = sub.m, n = sub.n;
    if (!(m < n || n + 1 < N_)) return;
    const long long nm = m < n ? m + 1 : 0, nn = m < n ? n : n + 1;
    const long long nmu = Continuation(nm, nn);
    if (nmu < 0) return;
    const Index oNext = y_.oJ * sub.j + y_.oM * nm + y_.oN * nn;
    const Index uNext = sub.j + y_.uM * nm + y_.uN * nn;
    const Index uFrom = ip_ + y_.uM * nmu + y_.uN * nmu;
    const Index upTo = ContinuationExtent(sub.j, nm, nn, nmu);
    for (int s = 0; s < S_; ++s) {
      for (int i = ip_; i < P_; ++i) {
        const double* from = U_ + uFrom + y_.uI * i + y_.uS * s;
        const double* o = O_ + oNext + y_.oI * i + y_.oS * s;
        const double* uu = U_ + uNext + y_.uI * i + y_.uS * s;
        for (Index a = 0; a < upTo; ++a) {
          if (from[y_.uA * a] == 0) continue;
          __builtin_prefetch(o + y_.oA * a, 1, 2);
          __builtin_prefetch(o + y_.oA * a + kKinds - 1, 1, 2);
          __builtin_prefetch(uu + y_.uA * a, 1, 2);
        }
      }
    }
  }

  // Laterals of the higher ages i borne on the units of age j.
  bool Laterals(Sub& sub) {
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
        sub.reach = std::max(sub.reach, u);

        const Index uSrc = i + y_.uM * (u - 1) + y_.uN * (z - 1);
        const Index oSrc = y_.oJ * i + y_.oM * (u - 1) + y_.oN * (z - 1);
        // The laterals are read from anywhere in U and O: ask for their units
        // first, then, while adding the units, for the organ chunks of the
        // units that exist.
        for (int s = 0; s < S_; ++s)
          for (int i2 = i; i2 < P_; ++i2)
            for (long long b = 0; b < u; ++b)
              __builtin_prefetch(U_ + uSrc + y_.uI * i2 + y_.uS * s + y_.uA * b);
        for (int s = 0; s < S_; ++s) {
          for (int i2 = i; i2 < P_; ++i2) {
            const Index ui = y_.uI * i2 + y_.uS * s;
            const Index oi = y_.oI * i2 + y_.oS * s;
            AddScaledUnitsAsking(U_ + sub.u + ui, U_ + uSrc + ui, w, u, y_.uA, O_ + sub.o + oi,
                                 O_ + oSrc + oi, y_.oA);
          }
        }
        for (int s = 0; s < S_; ++s) {
          for (int i2 = i; i2 < P_; ++i2) {
            const Index oi = y_.oI * i2 + y_.oS * s;
            AddScaledOrgans<Chunks>(O_ + sub.o + oi, O_ + oSrc + oi, w, u, y_.oA);
          }
        }
        for (long long qq = q0; qq <= u; ++qq) {
          const long long z2 =
              (lambda_[i] <= Real(Trunc(Real(qq) + lambdaJ_ - Real(m + 1))) || !lateAge)
                  ? qq
                  : z2Late;
          const Index src = i + y_.vB * (qq - 1) + y_.vM * (qq - 1) + y_.vN * (z2 - 1);
          for (int s = 0; s < S_; ++s) V_[sub.v + y_.vB * h + y_.vS * s] += w * V_[src + y_.vS * s];
        }
        const Index wSrc = i + y_.wM * (u - 1) + y_.wN * (u - 1);
        for (int s = 0; s < S_; ++s) acc_[s] += w * W_[wSrc + y_.wS * s];
      }
    }
    return true;
  }

  // Reiteration: laterals of age j itself, read at the next order.
  bool Reiteration(Sub& sub) {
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
      const Index uSrc = j + y_.uM * (u - 1) + y_.uN * (z - 1);
      const Index oSrc = y_.oJ * j + y_.oM * (u - 1) + y_.oN * (z - 1);
      sub.reach = std::max(sub.reach, u);
      for (long long r = 0; r == 0 || Real(r) < G; ++r) {
        if (r + 1 > S_ - 1) return Fail(Fault::ReiterOrder, r + 1, j, static_cast<int>(r));
        for (int i2 = j; i2 < P_; ++i2) {
          AddScaledUnits(U_ + sub.u + y_.uI * i2 + y_.uS * r,
                         U_ + uSrc + y_.uI * i2 + y_.uS * (r + 1), w, u, y_.uA);
          AddScaledOrgans<Chunks>(O_ + sub.o + y_.oI * i2 + y_.oS * r,
                                  O_ + oSrc + y_.oI * i2 + y_.oS * (r + 1), w, u, y_.oA);
        }
        for (long long qq = h2; qq <= u; ++qq) {
          const long long z2 =
              (lambdaJ_ <= Real(Trunc(Real(qq) + lambdaJ_ - Real(m + 1))) || !capAge) ? qq
                                                                                      : n + 1;
          V_[sub.v + y_.vB * (h - 1) + y_.vS * r] +=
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
      for (int b = 0; b <= sub.m; ++b) sum += V_[sub.v + y_.vB * b + y_.vS * s];
      W_[sub.w + y_.wS * s] = sum + W_[sub.w + y_.wS * s] + acc_[s];
    }
  }

  const KernelArgs& a_;
  const Layout y_;
  const int N_, P_, S_;
  const double* const Q_;  // Q(yq, j, l)
  const double* const R_;  // R(k, e, j)
  const double* const L_;  // L(yl, x, j)
  double* const U_;
  double* const V_;
  double* const W_;
  double* const O_;
  double* const Y_;        // Y(k, a, s)
  double* const g_;
  FaultReport* const report_;

  double lambda_[kMaxAges] = {};
  // extent_[j][n]: no unit or organ of substructure (j, n, n) lies at a unit
  // age of extent_[j][n] or more, so a continuation read there stops short.
  int extent_[kMaxAges][kExtentCap];
  double acc_[kMaxOrders];
  // Shared by the substructures of the age in progress.
  double Tj_ = 0, lambdaJ_ = 0, wReiter_ = 0;
  long long truncTj_ = 0;
  int ip_ = -1;
};


// The computation on the widest organ chunks the processor can add. The
// whole of it is compiled for that processor, not only the chunk adds.
#if PK_TOPO_AVX2
__attribute__((target("avx2"), flatten)) bool RunTopoAvx2(const KernelArgs& a,
                                                          FaultReport* report) {
  return TopoComputation<Avx2Chunks>(a, report).Run();
}
#endif

bool RunTopo(const KernelArgs& a, FaultReport* report) {
#if PK_TOPO_AVX2
  if (__builtin_cpu_supports("avx2")) return RunTopoAvx2(a, report);
#endif
  return TopoComputation<PortableChunks>(a, report).Run();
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
  long long count;
};

// Reserves a position and builds in it a zero-filled hypermatrix from the
// header words of tmpl. Returns its data offset, or -1 when the host refuses
// the reservation.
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
  std::fill_n(data, count, 0.0);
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

  Built built[6] = {
      {20, 6, {P, N, N, N, P, S}, 0}, {21, 5, {P, N, N, N, S}, 0},
      {22, 4, {P, N, N, S}, 0},       {23, 7, {K, P, N, N, N, P, S}, 0},
      {24, 3, {K, N, S}, 0},          {25, 3, {kKinds, 1, 1}, 0},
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
