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

using Index = std::ptrdiff_t;

constexpr int kMaxAges = 6;      // bound of the remaining-life table
constexpr int kMaxOrders = 100;  // bound of the order accumulator
constexpr int kKinds = 8;        // organ kinds the kernel works with
constexpr int kSteps = 99;       // creation steps of a presence pattern
constexpr int kZones = 6;        // zones of a growth unit
constexpr int kExtentCap = 512;  // cycles whose unit-age extents are kept
constexpr int kListType = 17;
constexpr int kRealMatrixType = 1;
constexpr int kDimFieldOffset = 12;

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

// The first NaN or infinite value among bounds[0..count) for ages 0..P-1.
inline bool FindNonFinite(const Bound* bounds, int count, int P, int* argument, int* age,
                          double* value) {
  for (int b = 0; b < count; ++b) {
    for (int j = 0; j < P; ++j) {
      if (std::isfinite(bounds[b].values[j])) continue;
      *argument = bounds[b].argument;
      *age = j;
      *value = bounds[b].values[j];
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

// The whole computation. Returns false, with the report filled, when an
// index derived from the inputs would leave its array; the arrays then hold
// a partial computation.
template <class Chunks>
bool TopoRun(int N, int P, int S, int K, int o17, int o20, int o21, int o22, int o23, int o24,
             const double* T, const double* X, const double* G, const double* phi,
             const double* psi, const double* omega, const double* tau, const double* E,
             const double* delta0, const double* delta1, const double* rho, const double* in17,
             const double* in18, const double* in19, double* out20, double* out21,
             double* out22, double* out23, double* out24, double* out25,
             FaultReport* report) {
  if (N < 0 || P < 0 || S < 0 || P > kMaxAges || S > kMaxOrders || K != kKinds) return true;
  const auto fail = [&](Fault f, long long value, int age, int other, double real = 0) {
    report->fault = f;
    report->value = value;
    report->age = age;
    report->other = other;
    report->real = real;
    return false;
  };
  {
    const Bound bounds[] = {{5, T},       {6, X},       {7, G},  {11, tau},
                            {14, delta0}, {15, delta1}, {16, rho}};
    int argument = 0, age = 0;
    double value = 0;
    if (FindNonFinite(bounds, 7, P, &argument, &age, &value))
      return fail(Fault::NotFinite, argument, age, 0, value);
  }

  // Without orders no element is addressed (and N is not bounded by any size).
  const Layout y(P, S > 0 ? N : 0, S);
  const double* Q = in17 + o17;   // Q(yq, j, l)
  const double* R = in18 + o17;   // R(k, e, j)
  const double* L = in19 + o17;   // L(yl, x, j)
  double* U = out20 + o20;
  double* V = out21 + o21;
  double* W = out22 + o22;
  double* O = out23 + o23;
  double* Y = out24 + o24;        // Y(k, a, s)
  double* g = out25 + o24;

  const auto q = [&](int yq, int j, int l) { return Q[yq + 4 * (j + P * l)]; };
  const auto e = [&](int j, int l) { return E[j + P * l]; };

  // Remaining life: cycles from entering age j to the end of its chain of ages.
  double lambda[kMaxAges] = {};
  for (int j = 0; j < P; ++j) lambda[j] = T[j];
  for (int j = P - 1; j >= 0; --j) {
    if (X[j] > j + 1 && X[j] <= P) lambda[j] = lambda[j] + lambda[Trunc(X[j]) - 1];
  }

  // extent[j][n]: no unit or organ of substructure (j, n, n) lies at a unit
  // age of extent[j][n] or more, so a continuation read there stops short.
  int extent[kMaxAges][kExtentCap];
  double acc[kMaxOrders];
  for (auto& row : extent) std::fill_n(row, kExtentCap, N);

  for (int j = P - 1; j >= 0; --j) {
    // Unit organ numbers g of age j, summed over the six zones.
    {
      double g0 = 0, g2 = 0, g3 = 0, g4 = 0;
      for (int l = 0; l < kZones; ++l) g0 += e(j, l) * q(0, j, l);
      for (int l = 0; l < kZones; ++l) g2 += e(j, l);
      for (int l = 0; l < kZones; ++l) g3 += e(j, l) * q(1, j, l);
      for (int l = 0; l < kZones; ++l) g4 += e(j, l) * q(2, j, l);
      g[0] = g0;
      g[1] = g0;
      g[2] = g2;
      g[3] = g3;
      g[4] = g4;
      g[5] = g[6] = g[7] = 1.0;
    }
    const double Tj = T[j];
    const long long truncTj = Trunc(Tj);
    const double lambdaJ = lambda[j];
    const double wReiter = e(j, j) * q(3, j, j);
    // Age of the continuation, counted from 0, when X[j] names one.
    const long long nextAge = Trunc(X[j]);
    const int ip = nextAge <= P && nextAge >= j + 1 ? static_cast<int>(nextAge - 1) : -1;
    // mu, the counts at which the continuation of substructure (j, m, n) is
    // read, or -1 when it has none.
    const auto continuation = [&](long long m, long long n) -> long long {
      if (ip < 0 || !(truncTj < n + 1)) return -1;
      long long nu = m + 1;
      if (Real(n + 1) - Tj < Real(nu)) nu = Trunc(Real(n + 1) - Tj);
      return nu > 0 ? nu - 1 : -1;
    };

    // Without orders there is nothing to count, only g to leave behind.
    for (int n = 0; n < y.N; ++n) {
      const long long t = n + 1;
      // The own-unit organ table Y starts empty.
      for (int s = 0; s < S; ++s)
        for (int a = 0; a <= n; ++a)
          for (int k = 0; k < kKinds; ++k) Y[k + kKinds * (a + Index{N} * s)] = 0;

      // Own units: which organs a unit of each unit age carries, by the
      // presence pattern and the organs' lifespan, onset and cutoff.
      for (int s = 0; s < S; ++s) {
        for (int k = 0; k < kKinds; ++k) {
          const double R0 = R[k + kKinds * (0 + 5 * j)];
          const double R1 = R[k + kKinds * (1 + 5 * j)];
          const double R2 = R[k + kKinds * (2 + 5 * j)];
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
              if (at > kSteps - 1) return fail(Fault::PatternIndex, at, j, k);
              f = Trunc(L[row + 4 * (at + Index{kSteps} * j)]);
            }
            if (f == 0) continue;
            double v = 0;
            const double tr = Real(t);
            if (tr < R0 && tr - Tj < Real(p)) v = g[k];
            if (R0 <= tr && tr < Tj) v = R0 < Real(p) ? 0 : g[k];
            if (Tj <= tr && tr < Tj + R0) v = tr - Tj < Real(p) ? (R0 < Real(p) ? 0 : g[k]) : 0;
            if (Tj + R0 <= tr || R2 <= Real(x)) v = 0;
            Y[k + kKinds * (a + Index{N} * s)] = v;
          }
        }
      }

      for (int m = 0; m <= n; ++m) {
        const Index uJMN = j + y.uM * m + y.uN * n;
        const Index vJMN = j + y.vM * m + y.vN * n;
        const Index wJMN = j + y.wM * m + y.wN * n;
        const Index oJMN = y.oJ * j + y.oM * m + y.oN * n;
        // One past the largest unit age written into this substructure.
        long long reach = m + 1;

        // Own units into the organ counts and the kind-0 running sums. The
        // chunks are still 0.0 here: an all-zero row of Y leaves them so.
        for (int s = 0; s < S; ++s) {
          double* o = O + oJMN + y.oI * j + y.oS * s;
          const double* ys = Y + Index{kKinds} * N * s;
          for (int a = 0; a <= m; ++a) {
            const double* ya = ys + kKinds * a;
            bool any = false;
            for (int k = 0; k < kKinds; ++k) any |= ya[k] != 0;
            if (!any) continue;
            double* oa = o + y.oA * a;
            for (int k = 0; k < kKinds; ++k) oa[k] = ya[k];
            oa[5] = oa[0];
          }
          double* v = V + vJMN + y.vS * s;
          double sum = 0;
          for (int b = 0; b <= m; ++b) {
            sum += ys[kKinds * b];
            v[y.vB * b] = sum;
          }
        }

        // The order accumulator starts empty.
        std::fill_n(acc, S, 0.0);

        // Units of age j, then the continuation at its counts (mu, mu).
        if (truncTj < t) {
          if (n - truncTj + 1 < m + 1) {
            const long long a0 = Trunc(n - Tj + 1);
            for (int s = 0; s < S; ++s)
              for (long long a = a0; a <= m; ++a) U[uJMN + y.uA * a + y.uI * j + y.uS * s] = 1;
          }
          const long long mu = continuation(m, n);
          if (mu >= 0) {
            const Index uSrc = ip + y.uM * mu + y.uN * mu;
            const Index oSrc = y.oJ * ip + y.oM * mu + y.oN * mu;
            // Reading this very substructure (X[j] = j + 1, mu = n) finds
            // only the own units written just above.
            const Index upTo =
                ip == j && mu == n ? m + 1 : mu < kExtentCap ? extent[ip][mu] : N;
            reach = std::max<long long>(reach, upTo);
            // A substructure of age ip holds units of ages ip and above only.
            for (int s = 0; s < S; ++s) {
              for (int i = ip; i < P; ++i) {
                const Index ui = y.uI * i + y.uS * s;
                AddUnits(U + uJMN + ui, U + uSrc + ui, upTo, y.uA);
                const Index oi = y.oI * i + y.oS * s;
                AddOrgans<Chunks>(O + oJMN + oi, O + oSrc + oi, upTo, y.oA);
              }
            }
            for (int s = 0; s < S; ++s) {
              if (m - 1 + truncTj - n > 0) {
                const double add = V[ip + y.vB * mu + y.vM * mu + y.vN * mu + y.vS * s];
                for (long long b = Trunc(n - Tj + 1); b <= m; ++b)
                  V[vJMN + y.vB * b + y.vS * s] += add;
              }
            }
            for (int s = 0; s < S; ++s)
              W[wJMN + y.wS * s] += W[ip + y.wM * mu + y.wN * mu + y.wS * s];
          }
        } else {
          for (int s = 0; s < S; ++s)
            for (int a = 0; a <= m; ++a) U[uJMN + y.uA * a + y.uI * j + y.uS * s] = 1;
        }

        // The chunks the next substructure's continuation will write load
        // while this one is finished; a unit count of 0 marks a chunk that
        // is most likely all zero.
        if (m < n || n + 1 < N) {
          const long long nm = m < n ? m + 1 : 0, nn = m < n ? n : n + 1;
          const long long nmu = continuation(nm, nn);
          if (nmu >= 0) {
            const Index oNext = y.oJ * j + y.oM * nm + y.oN * nn;
            const Index uNext = j + y.uM * nm + y.uN * nn;
            const Index uFrom = ip + y.uM * nmu + y.uN * nmu;
            // An extent not yet recorded still holds N.
            const Index upTo =
                ip == j && nmu == nn ? nm + 1 : nmu < kExtentCap ? extent[ip][nmu] : N;
            for (int s = 0; s < S; ++s) {
              for (int i = ip; i < P; ++i) {
                const double* from = U + uFrom + y.uI * i + y.uS * s;
                const double* o = O + oNext + y.oI * i + y.oS * s;
                const double* uu = U + uNext + y.uI * i + y.uS * s;
                for (Index a = 0; a < upTo; ++a) {
                  if (from[y.uA * a] == 0) continue;
                  __builtin_prefetch(o + y.oA * a, 1, 2);
                  __builtin_prefetch(o + y.oA * a + kKinds - 1, 1, 2);
                  __builtin_prefetch(uu + y.uA * a, 1, 2);
                }
              }
            }
          }
        }

        // Laterals of the higher ages i borne on the units of age j.
        // With a finite T[j], h0 is at least 1.
        const long long h0 = n - truncTj + 1 > 0 ? Trunc(Real(t) - Tj + 1) : 1;
        for (long long h = h0 - 1; j + 1 < P && h <= m; ++h) {
          for (int i = j + 1; i < P; ++i) {
            const long long beta = h - h0 + 1;
            double d;
            if (phi[j] == 0) {
              d = Real(Nearest(Real(beta) * delta1[i] + delta0[i]));
            } else {
              d = Real(Nearest(Real(beta) * (delta1[i] - 1)));
              if (Real(beta) > T[i]) d = d + Real(beta) - T[i];
              if (d >= 0)
                d = d + delta0[i];
              else
                d = delta0[i];
            }
            const long long u = Floor((Real(h) - d) * rho[i]);
            long long z = u;
            if (Real(Trunc(Real(h) + lambdaJ - Real(m + 1))) < lambda[i] && phi[j] == 1)
              z = Floor((Real(t) + lambda[i] - lambdaJ - d) * rho[i]);
            if (!(u > 0 && z > 0 && (Real(z) <= T[i] + tau[i] || omega[i] != 1))) continue;
            const long long at = m - h;
            if (at > kSteps - 1) return fail(Fault::PatternIndex, at, j, 3);
            if (Trunc(L[3 + 4 * (at + Index{kSteps} * j)]) == 0) continue;
            if (u > N) return fail(Fault::LateralU, u, j, i);
            if (z > N) return fail(Fault::LateralZ, z, j, i);
            const long long q0 = std::max(1LL, Trunc(Real(t) - Tj));
            const bool lateAge = phi[j] == 1;
            const long long z2Late = Trunc(Real(t) + lambda[i] - lambdaJ);
            for (long long qq = q0; qq <= u; ++qq) {
              const long long z2 =
                  (lambda[i] <= Real(Trunc(Real(qq) + lambdaJ - Real(m + 1))) || !lateAge)
                      ? qq
                      : z2Late;
              if (z2 < 1 || z2 > N) return fail(Fault::LateralZ2, z2, j, i);
            }

            const double w = e(j, i) * q(3, j, i);
            reach = std::max(reach, u);

            const Index uSrc = i + y.uM * (u - 1) + y.uN * (z - 1);
            const Index oSrc = y.oJ * i + y.oM * (u - 1) + y.oN * (z - 1);
            // The laterals are read from anywhere in U and O: ask for their
            // units first, then, while adding the units, for the organ chunks
            // of the units that exist.
            for (int s = 0; s < S; ++s)
              for (int i2 = i; i2 < P; ++i2)
                for (long long b = 0; b < u; ++b)
                  __builtin_prefetch(U + uSrc + y.uI * i2 + y.uS * s + y.uA * b);
            for (int s = 0; s < S; ++s) {
              for (int i2 = i; i2 < P; ++i2) {
                const Index ui = y.uI * i2 + y.uS * s;
                const Index oi = y.oI * i2 + y.oS * s;
                AddScaledUnitsAsking(U + uJMN + ui, U + uSrc + ui, w, u, y.uA, O + oJMN + oi,
                                     O + oSrc + oi, y.oA);
              }
            }
            for (int s = 0; s < S; ++s) {
              for (int i2 = i; i2 < P; ++i2) {
                const Index oi = y.oI * i2 + y.oS * s;
                AddScaledOrgans<Chunks>(O + oJMN + oi, O + oSrc + oi, w, u, y.oA);
              }
            }
            for (long long qq = q0; qq <= u; ++qq) {
              const long long z2 =
                  (lambda[i] <= Real(Trunc(Real(qq) + lambdaJ - Real(m + 1))) || !lateAge)
                      ? qq
                      : z2Late;
              const Index src = i + y.vB * (qq - 1) + y.vM * (qq - 1) + y.vN * (z2 - 1);
              for (int s = 0; s < S; ++s)
                V[vJMN + y.vB * h + y.vS * s] += w * V[src + y.vS * s];
            }
            const Index wSrc = i + y.wM * (u - 1) + y.wN * (u - 1);
            for (int s = 0; s < S; ++s) acc[s] += w * W[wSrc + y.wS * s];
          }
        }

        // Reiteration: laterals of age j itself, read at the next order.
        if (G[j] > 0 && wReiter != 0) {
          const double w = wReiter;
          const long long h1 = std::max(1LL, Trunc(Real(t) - Tj + 1));
          const long long h2 = std::max(1LL, Trunc(Real(t) - Tj));
          for (long long h = h1; h <= m + 1; ++h) {
            const long long beta = h - h2 - 1;
            const double d = Real(Nearest(Real(beta) * delta1[j] + delta0[j]));
            const long long u = Floor((Real(h - 1) - d) * rho[j]);
            long long z = u;
            if (Real(Trunc(Real(u) + lambdaJ - Real(m + 1))) < lambdaJ && psi[j] == 1) z = n + 1;
            if (!(u > 0 && z > 0 && (omega[j] != 1 || Real(u) <= Tj + tau[j]))) continue;
            const long long at = m - h + 1;
            if (at > kSteps - 1) return fail(Fault::PatternIndex, at, j, 3);
            if (Trunc(L[3 + 4 * (at + Index{kSteps} * j)]) == 0) continue;
            // z is u or n + 1 and every z2 is q or n + 1, all inside 1..N with u.
            if (u > N) return fail(Fault::ReiterU, u, j, 0);
            const bool capAge = psi[j] == 1;
            const Index uSrc = j + y.uM * (u - 1) + y.uN * (z - 1);
            const Index oSrc = y.oJ * j + y.oM * (u - 1) + y.oN * (z - 1);
            reach = std::max(reach, u);
            for (long long r = 0; r == 0 || Real(r) < G[j]; ++r) {
              if (r + 1 > S - 1) return fail(Fault::ReiterOrder, r + 1, j, static_cast<int>(r));
              for (int i2 = j; i2 < P; ++i2) {
                AddScaledUnits(U + uJMN + y.uI * i2 + y.uS * r,
                               U + uSrc + y.uI * i2 + y.uS * (r + 1), w, u, y.uA);
                AddScaledOrgans<Chunks>(O + oJMN + y.oI * i2 + y.oS * r,
                                        O + oSrc + y.oI * i2 + y.oS * (r + 1), w, u, y.oA);
              }
              for (long long qq = h2; qq <= u; ++qq) {
                const long long z2 =
                    (lambdaJ <= Real(Trunc(Real(qq) + lambdaJ - Real(m + 1))) || !capAge)
                        ? qq
                        : n + 1;
                V[vJMN + y.vB * (h - 1) + y.vS * r] +=
                    w * V[j + y.vB * (qq - 1) + y.vM * (qq - 1) + y.vN * (z2 - 1) +
                          y.vS * (r + 1)];
              }
              acc[r] += w * W[j + y.wM * (u - 1) + y.wN * (u - 1) + y.wS * (r + 1)];
            }
          }
        }

        // Totals: own running sums, what the continuation brought, laterals.
        for (int s = 0; s < S; ++s) {
          double sum = 0;
          for (int b = 0; b <= m; ++b) sum += V[vJMN + y.vB * b + y.vS * s];
          W[wJMN + y.wS * s] = sum + W[wJMN + y.wS * s] + acc[s];
        }
        if (m == n && n < kExtentCap)
          extent[j][n] = static_cast<int>(std::min<long long>(reach, N));
      }
    }
  }
  // Kind 5 needs no pass of its own: every chunk write above ended with it.
  return true;
}


// The computation on the widest organ chunks the processor can add. The
// whole of it is compiled for that processor, not only the chunk adds.
#if PK_TOPO_AVX2
template <class... Args>
__attribute__((target("avx2"), flatten)) bool TopoRunAvx2(Args... args) {
  return TopoRun<Avx2Chunks>(args...);
}
#endif

template <class... Args>
bool RunTopo(Args... args) {
#if PK_TOPO_AVX2
  if (__builtin_cpu_supports("avx2")) return TopoRunAvx2(args...);
#endif
  return TopoRun<PortableChunks>(args...);
}

// Argument names as the per-age tables of the model call them.
const char* const kArgNames[20] = {"",      "N",     "P",     "S",      "",       "T",    "X",
                                   "G",     "phi",   "psi",   "omega",  "tau",    "",     "E",
                                   "delta0", "delta1", "rho", "Q",     "R",      "L"};

// The dimensions of a three-dimensional real hypermatrix, or false when the
// raw argument is anything else. Reads no int past what the header words
// already read promise.
bool ReadHyper3(const int* h, long long dims[3]) {
  if (h == nullptr || h[0] != kListType || h[1] != 3 || h[3] != kDimFieldOffset) return false;
  if (h[4] != kDimFieldOffset + 2 + 2 || h[30] != 3) return false;
  long long count = 1;
  for (int k = 0; k < 3; ++k) {
    if (h[32 + k] < 0) return false;
    dims[k] = h[32 + k];
    count *= dims[k];
  }
  const int* field = h + 2 * h[4] + 4;
  return field[0] == kRealMatrixType && field[1] == count && field[2] == 1 && field[3] == 0 &&
         h[5] == h[4] + 2 + count;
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
  RunTopo(N, P, S, K, o17, o20, o21, o22, o23, o24, T, X, G, phi, psi, omega, tau, E, delta0,
          delta1, rho, in17, in18, in19, out20, out21, out22, out23, out24, out25, &report);
}

extern "C" int inttopo(char* fname) {
  const unsigned long fname_len = std::strlen(fname);
  c_local = 19;
  c1_local = 19;
  if (!checkrhs_(fname, &c_local, &c1_local, fname_len)) return 0;
  c_local = 4;
  c1_local = 4;
  if (!checklhs_(fname, &c_local, &c1_local, fname_len)) return 0;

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
    const Bound bounds[] = {{5, d[5]},   {6, d[6]},   {7, d[7]},  {11, d[11]},
                            {14, d[14]}, {15, d[15]}, {16, d[16]}};
    FaultReport report;
    int argument = 0;
    if (FindNonFinite(bounds, 7, static_cast<int>(P), &argument, &report.age, &report.real)) {
      report.fault = Fault::NotFinite;
      report.value = argument;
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
  const bool done =
      RunTopo(static_cast<int>(N), static_cast<int>(P), static_cast<int>(S),
              static_cast<int>(K), o17, offset[0], offset[1], offset[2], offset[3], offset[4],
              d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[13], d[14], d[15], d[16],
              reinterpret_cast<double*>(raw[0]), reinterpret_cast<double*>(raw[1]),
              reinterpret_cast<double*>(raw[2]), out[0], out[1], out[2], out[3], out[4], out[5],
              &report);
  if (!done) {
    ReportFault(fname, report, static_cast<int>(N));
    return 0;
  }
  for (int k = 1; k <= 4; ++k) intersci_[PK_INTERSCI_LHSVAR + k] = 19 + k;
  return 0;
}
