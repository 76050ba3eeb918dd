// Organ amounts of one growth cycle: the amount each organ holds, totals per
// organ kind and physiological age, and the spreading of the kind-5 total
// over the organs of kind 2.
#include <algorithm>

#include "arguments.h"
#include "phytokern.h"

namespace {

// Count cells: numbers reach the host by reference through these.
int c_local;
int c1_local;

using phytokern::Arg;
using phytokern::HyperData;
using phytokern::HyperDim;
using phytokern::Index;
using phytokern::MatrixData;

// Everything intqorg checks before anything is written: the kinds and
// dimensions of the arguments and that every element read or written lies
// inside its array. Reports the first fault and returns false.
bool CheckArguments(const char* fname, int* const a[11]) {
  static const char* const names[11] = {"N", "P", "lambda", "q", "Cn", "D",
                                        "W", "V", "Q", "R", "T"};
  static const int ranks[11] = {0, 0, 0, 0, 7, 4, 4, 3, 4, 4, 3};
  Arg arg[11];
  if (!phytokern::ReadArguments(fname, a, 11, names, ranks, arg)) return false;
  for (int i = 0; i < 3; ++i)
    if (!phytokern::HoldsValue(fname, arg, names, i)) return false;
  int N = 0;
  int P = 0;
  if (!phytokern::ReadNP(fname, a, names, &N, &P)) return false;
  const int K = static_cast<int>(HyperDim(a[5], 0));
  const int M = static_cast<int>(HyperDim(a[4], 4));
  if (N < 1 || N > M) {
    Scierror(999, "%s: argument 1 (N) must lie in 1..%d, the 5th dimension of Cn\n", fname, M);
    return false;
  }
  if (P < 0) {
    Scierror(999, "%s: argument 2 (P) must not be negative\n", fname);
    return false;
  }
  if (K < 8) {
    Scierror(999, "%s: argument 6 (D) must have at least 8 organ kinds in its 1st dimension\n",
             fname);
    return false;
  }
  // First dimensions tied to the organ kinds K of D: Cn has K, Q and T K - 1.
  static const int kindDims[][2] = {{5, 0}, {9, 1}, {11, 1}};
  for (const auto& kd : kindDims) {
    if (HyperDim(a[kd[0] - 1], 0) != K - kd[1]) {
      Scierror(999, "%s: argument %d (%s) must have %d rows in its 1st dimension\n", fname,
               kd[0], names[kd[0] - 1], K - kd[1]);
      return false;
    }
  }
  // Physiological-age dimension of each array, as (argument, dimension).
  static const int ageDims[][2] = {{5, 1}, {5, 5}, {6, 1}, {7, 0}, {8, 0},
                                   {9, 1}, {10, 0}, {11, 1}};
  for (const auto& ad : ageDims)
    if (!phytokern::AgesFit(fname, a, names, ad[0] - 1, ad[1], P)) return false;
  if (arg[3].count < N) {
    Scierror(999, "%s: argument 4 (q) must hold at least N = %d values\n", fname, N);
    return false;
  }
  // One past the largest index each array is addressed with, computed in
  // reals so that no product overflows. Without ages nothing is read at all:
  // both steps write only elements of an age b < P.
  const double n = N - 1, np = N - 2;
  const double p = P, k = K, m = M, b = P - 1;
  const double P2 = static_cast<double>(HyperDim(a[4], 5));
  const double S = static_cast<double>(HyperDim(a[4], 6));
  double need[11] = {};
  if (P > 0) {
    need[4] = 7 + k * p * (n + m * (n + m * (n + m * b)));
    need[5] = 7 + k * (b + p * (n + m * n));
    need[8] = 7 + (k - 1) * (b + p * (n + m * n));
    need[10] = 7 + (k - 1) * (b + p * n);
    if (N >= 2) {
      const double step2 = 3 + k * p * (np + m * (np + m * (np + m * (P2 - 1 + P2 * (S - 1)))));
      need[4] = std::max(need[4], step2);
      need[6] = 1 + b + p * (np + m * (np + m * np));
      need[9] = 1 + b + p * (n + m * (n + m * n));
    }
  }
  if (P > 0 && N >= 2) need[7] = 1 + p * (np + m * np);
  return phytokern::LargeEnough(fname, arg, names, need, 4, 11, N, P);
}

// One cycle of organ amounts: amounts and totals, then the spreading of the
// kind-5 total; writes only cycle n = N - 1.
void Advance(int* a1, int* a2, int* a3, int* a4, int* a5, int* a6, int* a7, int* a8, int* a9,
             int* a10, int* a11) {
  const Index N = static_cast<int>(MatrixData(a1)[0]);
  const Index P = static_cast<int>(MatrixData(a2)[0]);
  const double lambda = MatrixData(a3)[0];
  const double* q = MatrixData(a4);
  const double* Cn = HyperData(a5);
  const double* D = HyperData(a6);
  const double* W = HyperData(a7);
  const double* V = HyperData(a8);
  double* Q = HyperData(a9);
  double* R = HyperData(a10);
  double* T = HyperData(a11);

  const Index K = HyperDim(a6, 0);
  const Index M = HyperDim(a5, 4);
  const Index P2 = HyperDim(a5, 5);
  const Index S = HyperDim(a5, 6);
  const Index K1 = K - 1;
  const Index n = N - 1;
  const Index np = N - 2;
  const double qn = q[n];

  // Cn(k, 0, a, t, t, b, 0), D(k, b, a, t), Q(k, b, a, t), T(k, b, t).
  const auto cn = [&](Index k, Index a, Index t, Index b) {
    return Cn[k + K * P * (a + M * (t + M * (t + M * b)))];
  };
  const auto d = [&](Index k, Index b, Index a, Index t) {
    return D[k + K * (b + P * (a + M * t))];
  };
  const auto qi = [&](Index k, Index b, Index a, Index t) { return k + K1 * (b + P * (a + M * t)); };

  const Index kinds = std::min<Index>(K, 7);
  for (Index b = 0; b < P; ++b) {
    for (Index k = 0; k < kinds; ++k) {
      if (k <= 2) {
        double sum = 0.0;
        for (Index a = 0; a <= n; ++a) {
          const double dk = d(k, b, a, n);
          const double c = cn(k, a, n, b);
          if (c > 0) Q[qi(k, b, a, n)] = qn * dk;
          if (a >= 1) Q[qi(k, b, a, n)] = qn * dk + Q[qi(k, b, a - 1, np)];
          sum += dk * c;
        }
        T[k + K1 * (b + P * n)] = qn * sum;
        continue;
      }
      // Kinds 3 and 4 take the weight and count of one age and one cycle back.
      const bool lagged = k <= 4;
      double sum = 0.0;
      for (Index a = 1; a <= n; ++a) {
        if (lagged) {
          const double dk = d(k, b, a - 1, np);
          if (cn(k, a - 1, np, b) > 0) Q[qi(k, b, a, n)] = qn * dk;
          if (a >= 2) Q[qi(k, b, a, n)] = qn * dk + Q[qi(k, b, a - 1, np)];
        } else {
          const double dk = d(k, b, a, n);
          Q[qi(k, b, a, n)] = a >= 2 ? qn * dk + Q[qi(k, b, a - 1, np)] : qn * dk;
        }
        sum += d(k, b, a - 1, np) * cn(k, a - 1, np, b);
      }
      if (n >= 1) T[k + K1 * (b + P * n)] = qn * sum;
    }
  }

  // The spreading writes R for ages b < P only; without ages its sums
  // (over arrays that then hold nothing) would serve no element.
  if (n < 1 || P == 0) return;
  const double V0 = V[P * (np + M * np)];
  if (!(V0 > 0)) return;
  double s5 = 0.0;
  for (Index o = 0; o < P; ++o) s5 += T[5 + K1 * (o + P * n)];
  // c2 does not depend on b, and its sum over o = 0..l-1 extends the one for
  // l - 1 term by term, so it is carried along l instead of recomputed.
  for (Index a = 1; a <= n; ++a) {
    double c2 = 0.0;
    for (Index l = 1; l <= a; ++l) {
      for (Index r = 0; r < P2; ++r)
        for (Index mm = 0; mm < S; ++mm)
          c2 += Cn[2 + K * P * ((l - 1) + M * ((a - 1) + M * (np + M * (r + P2 * mm))))];
      const bool unscaled = c2 <= 0;
      const double share = unscaled ? 0.0 : (1 - lambda) * s5 / c2;
      for (Index b = 0; b < P; ++b) {
        const double p = lambda * W[b + P * ((l - 1) + M * ((a - 1) + M * (a - 1)))] / V0;
        R[b + P * (l + M * (a + M * n))] = unscaled ? p : share + p * s5;
      }
    }
  }
}

}  // namespace

#if PK_WINDOWS_BUILD
extern "C" void qorg(int* a1, int* a2, int* a3, int* a4, int* a5, int* a6, int* a7, int* a8,
                     int* a9, int* a10, int* a11) {
  Advance(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
}
#endif

extern "C" int intqorg(char* fname) {
  if (!phytokern::CheckCallCounts(fname, &c_local, &c1_local, 11, 3)) return 0;
  int* a[11];
  for (int k = 0; k < 11; ++k) a[k] = GetData(k + 1);
  if (!CheckArguments(fname, a)) return 0;
  Advance(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
  intersci_[PK_INTERSCI_LHSVAR + 1] = 9;
  intersci_[PK_INTERSCI_LHSVAR + 2] = 10;
  intersci_[PK_INTERSCI_LHSVAR + 3] = 11;
  return 0;
}
