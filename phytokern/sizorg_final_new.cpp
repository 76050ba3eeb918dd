// Organ sizes of one growth cycle: divisions of the amounts of kinds 0, 3
// and 4, the allometric split of kinds 1 and 2, and the second size of kind 2
// with the increment accumulated from the history of the spread amounts.
#include <cmath>

#include "arguments.h"
#include "phytokern.h"

namespace {

// Count cells: numbers reach the host by reference through these.
int c_local;
int c1_local;

#if PK_WINDOWS_BUILD
constexpr int kArgCount = 22;
#else
constexpr int kArgCount = 20;
#endif

using phytokern::Arg;
using phytokern::HyperData;
using phytokern::HyperDim;
using phytokern::Index;
using phytokern::MatrixData;

const char* const kNames[22] = {"N",  "P",  "r2", "r3", "r4", "e2", "c2", "e1",
                                "c1", "r0", "Q",  "R",  "Y0", "Y1", "Z1", "Y2",
                                "Y3", "Y4", "H",  "Z2", "theta", "phi"};

// Dimensions of each argument: 0 for a real matrix, else a hypermatrix rank.
constexpr int kRanks[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                            4, 3, 3, 3, 3, 3, 3, 4, 4, 0, 0};

// Everything intsizorg checks before anything is written: the kinds and
// dimensions of the arguments and that every element read or written lies
// inside its array. Reports the first fault and returns false.
bool CheckArguments(const char* fname, int* const a[]) {
  Arg arg[kArgCount];
  if (!phytokern::ReadArguments(fname, a, kArgCount, kNames, kRanks, arg)) return false;
  static const int scalars[] = {0, 1, 20, 21};
  for (int i : scalars)
    if (i < kArgCount && !phytokern::HoldsValue(fname, arg, kNames, i)) return false;
  int N = 0;
  int P = 0;
  if (!phytokern::ReadNP(fname, a, kNames, &N, &P)) return false;
  const int F = static_cast<int>(HyperDim(a[10], 0));
  const int M = static_cast<int>(HyperDim(a[11], 1));
  if (N < 1 || N > M) {
    Scierror(999, "%s: argument 1 (N) must lie in 1..%d, the 2nd dimension of R\n", fname, M);
    return false;
  }
  if (F < 5) {
    Scierror(999, "%s: argument 11 (Q) must have at least 5 organ kinds in its 1st dimension\n",
             fname);
    return false;
  }
  for (int i = 2; i < 10; ++i) {
    if (arg[i].count < P) {
      Scierror(999, "%s: argument %d (%s) must hold at least P = %d values\n", fname, i + 1,
               kNames[i], P);
      return false;
    }
  }
  for (int i = 10; i < 20; ++i)
    if (!phytokern::AgesFit(fname, a, kNames, i, i == 10 ? 1 : 0, P)) return false;
  if (P <= 0) return true;
  // One past the largest index each array is addressed with, computed in
  // reals so that no product overflows.
  const double n = N - 1, np = N - 2;
  const double p = P, m = M, b = P - 1;
  const double cycle = 1 + b + p * (n + m * n);
  const double history = 1 + b + p * (n + m * (n + m * n));
  double need[20] = {};
  need[10] = 5 + static_cast<double>(F) * (b + p * (n + m * n));
  need[11] = need[18] = need[19] = history;
  for (int i = 12; i < 16; ++i) need[i] = cycle;
  if (N >= 2) need[16] = need[17] = 1 + b + p * (np + m * np);
  return phytokern::LargeEnough(fname, arg, kNames, need, 10, 20, N, P);
}

// Writes the sizes of cycle n = N - 1 (kinds 3 and 4 one age and one cycle back).
void ComputeSizes(int* const a[]) {
  const Index N = static_cast<int>(MatrixData(a[0])[0]);
  const Index P = static_cast<int>(MatrixData(a[1])[0]);
  const double* r2 = MatrixData(a[2]);
  const double* r3 = MatrixData(a[3]);
  const double* r4 = MatrixData(a[4]);
  const double* e2 = MatrixData(a[5]);
  const double* c2 = MatrixData(a[6]);
  const double* e1 = MatrixData(a[7]);
  const double* c1 = MatrixData(a[8]);
  const double* r0 = MatrixData(a[9]);
  const double* Q = HyperData(a[10]);
  const double* R = HyperData(a[11]);
  double* Y0 = HyperData(a[12]);
  double* Y1 = HyperData(a[13]);
  double* Z1 = HyperData(a[14]);
  double* Y2 = HyperData(a[15]);
  double* Y3 = HyperData(a[16]);
  double* Y4 = HyperData(a[17]);
  double* H = HyperData(a[18]);
  double* Z2 = HyperData(a[19]);
#if PK_WINDOWS_BUILD
  const double theta = MatrixData(a[20])[0];
  const double phi = MatrixData(a[21])[0];
#endif

  const Index F = HyperDim(a[10], 0);
  const Index M = HyperDim(a[11], 1);
  const Index n = N - 1;
  const Index np = N - 2;
  // Without ages no element is written, and N is bounded by no array size.
  if (P <= 0) return;

  // Q(k, j, i, t); Y(j, i, t) for the three-dimensional sizes; the
  // four-dimensional R, H and Z2 as (j, i, o, t).
  const auto qi = [&](Index k, Index j, Index i, Index t) { return k + F * (j + P * (i + M * t)); };
  const auto yi = [&](Index j, Index i, Index t) { return j + P * (i + M * t); };
  const auto hi = [&](Index j, Index i, Index o, Index t) { return j + P * (i + M * (o + M * t)); };

  for (Index i = 0; i <= n; ++i) {
#if PK_WINDOWS_BUILD
    // Organs of age i appeared in cycle N - i; the early ones scale the rule by phi.
    const bool early = !(static_cast<double>(N - i) > theta);
#endif
    for (Index j = 0; j < P; ++j) {
      Y0[yi(j, i, n)] = Q[qi(0, j, i, n)] / r0[j];

      const double w1 = Q[qi(1, j, i, n)];
      if (w1 > 0) {
        Y1[yi(j, i, n)] = std::pow(w1, (e1[j] + 1) * 0.5) * std::sqrt(c1[j]);
        Z1[yi(j, i, n)] = std::pow(w1, (1 - e1[j]) * 0.5) * std::sqrt(1 / c1[j]);
      } else {
        Y1[yi(j, i, n)] = 0;
        Z1[yi(j, i, n)] = 0;
      }

      const double w2 = Q[qi(2, j, i, n)];
      double y2 = 0;
      double x = 0;
      if (w2 > 0) {
        const double v = w2 / r2[j];
        double e = e2[j];
        double g = c2[j];
#if PK_WINDOWS_BUILD
        if (early) {
          e = phi * e2[j];
          g = phi * c2[j];
        }
#endif
        y2 = std::pow(v, (e + 1) * 0.5) * std::sqrt(g);
        x = std::pow(v, (1 - e) * 0.5) * std::sqrt(1 / g);
      }
      Y2[yi(j, i, n)] = y2;

      for (Index o = 0; o <= n; ++o) H[hi(j, i, o, n)] = R[hi(j, i, o, n)];

      // The terms o >= 1 come from the histories that earlier cycles copied.
      for (Index t = i; t <= n; ++t) {
        if (y2 > 0) {
          double s = 0;
          for (Index o = 0; o <= i; ++o) s += H[hi(j, i - o, t - o, n - o)];
          Z2[hi(j, i, t, n)] = x + s / y2;
        } else {
          Z2[hi(j, i, t, n)] = x + 0;
        }
      }

      if (i >= 1) {
        Y3[yi(j, i - 1, np)] = Q[qi(3, j, i, n)] / r3[j];
        Y4[yi(j, i - 1, np)] = Q[qi(4, j, i, n)] / r4[j];
      }
    }
  }
}

}  // namespace

extern "C" int intsizorg(char* fname) {
  if (!phytokern::CheckCallCounts(fname, &c_local, &c1_local, kArgCount, 8)) return 0;
  int* a[kArgCount];
  for (int k = 0; k < kArgCount; ++k) a[k] = GetData(k + 1);
  if (!CheckArguments(fname, a)) return 0;
  ComputeSizes(a);
  for (int k = 1; k <= 8; ++k) intersci_[PK_INTERSCI_LHSVAR + k] = 12 + k;
  return 0;
}
