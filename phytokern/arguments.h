// Reading and checking the raw arguments of an interface routine: the headers
// of plain real matrices and hypermatrices as the host lays them out, the
// argument and result counts of a call, and the faults reported before a
// routine writes anything. Internal to the plug-in: nothing here is exported.
#ifndef PHYTOKERN_ARGUMENTS_H
#define PHYTOKERN_ARGUMENTS_H

#include <cstddef>
#include <cstring>

#include "host_interface.h"

namespace phytokern {

using Index = std::ptrdiff_t;

inline constexpr int kRealMatrixType = 1;
inline constexpr int kListType = 17;
inline constexpr int kDimFieldOffset = 12;
inline constexpr int kMaxRank = 64;

/// Whether the call has exactly rhs arguments and lhs results; the host
/// reports a mismatch. The counts reach the host by reference through the
/// calling unit's own count cells.
inline bool CheckCallCounts(char* fname, int* c_local, int* c1_local, int rhs, int lhs) {
  const unsigned long len = static_cast<unsigned long>(std::strlen(fname));
  *c_local = rhs;
  *c1_local = rhs;
  if (!checkrhs_(fname, c_local, c1_local, len)) return false;
  *c_local = lhs;
  *c1_local = lhs;
  return checklhs_(fname, c_local, c1_local, len) != 0;
}

// Reals of a plain real matrix start at 64-bit word 2 of its header.
inline double* MatrixData(int* h) { return reinterpret_cast<double*>(h) + 2; }

// Reals of a hypermatrix start at 64-bit word o3 + 4, o3 being int 4.
inline double* HyperData(int* h) { return reinterpret_cast<double*>(h) + h[4] + 4; }

// Dimension k (0-based); dimensions past the stored ones are trailing ones.
inline Index HyperDim(const int* h, int k) { return k < h[30] ? h[32 + k] : 1; }

// A raw argument checked against the kind and size the computation needs.
struct Arg {
  int rank = 0;          ///< number of dimensions without trailing ones
  double count = 0.0;    ///< number of reals
};

// Reads a plain real matrix header; false when the argument is something else.
inline bool ReadMatrix(const int* h, Arg* arg) {
  if (h == nullptr || h[0] != kRealMatrixType || h[3] != 0 || h[1] < 0 || h[2] < 0)
    return false;
  arg->rank = 2;
  arg->count = static_cast<double>(h[1]) * static_cast<double>(h[2]);
  return true;
}

// Reads a hypermatrix header and checks that its fields agree with each other.
inline bool ReadHyper(const int* h, Arg* arg) {
  if (h == nullptr || h[0] != kListType || h[3] != kDimFieldOffset) return false;
  const int n = h[30];
  if (n < 1 || n > kMaxRank || h[4] != kDimFieldOffset + 2 + (n + 1) / 2) return false;
  double count = 1.0;
  for (int k = 0; k < n; ++k) {
    if (h[32 + k] < 0) return false;
    count *= h[32 + k];
  }
  const int* field = h + 2 * h[4] + 4;
  if (field[0] != 1 || static_cast<double>(field[1]) != count || field[2] != 1 || field[3] != 0)
    return false;
  int rank = n;
  while (rank > 1 && h[32 + rank - 1] == 1) --rank;
  arg->rank = rank;
  arg->count = count;
  return true;
}

// Whether a real converts to an int by truncation without leaving its range.
inline bool FitsInt(double v) { return v > -2147483649.0 && v < 2147483648.0; }

/// Reads the headers of the count arguments into arg: argument i is a real
/// matrix where ranks[i] is 0, else a hypermatrix of at most ranks[i]
/// dimensions. Reports the first that is not and returns false.
inline bool ReadArguments(const char* fname, int* const a[], int count,
                          const char* const names[], const int ranks[], Arg arg[]) {
  for (int i = 0; i < count; ++i) {
    if (ranks[i] == 0) {
      if (!ReadMatrix(a[i], &arg[i])) {
        Scierror(999, "%s: argument %d (%s) must be a real matrix\n", fname, i + 1, names[i]);
        return false;
      }
    } else if (!ReadHyper(a[i], &arg[i]) || arg[i].rank > ranks[i]) {
      Scierror(999, "%s: argument %d (%s) must be a real hypermatrix of %d dimensions\n",
               fname, i + 1, names[i], ranks[i]);
      return false;
    }
  }
  return true;
}

/// Whether argument i holds at least one real; reports it when it does not.
inline bool HoldsValue(const char* fname, const Arg arg[], const char* const names[], int i) {
  if (arg[i].count >= 1) return true;
  Scierror(999, "%s: argument %d (%s) must hold a value\n", fname, i + 1, names[i]);
  return false;
}

/// Reads N and P, the first reals of arguments 1 and 2 (matrices that hold a
/// value), truncated to ints; reports one out of the int range.
inline bool ReadNP(const char* fname, int* const a[], const char* const names[], int* N, int* P) {
  for (int i = 0; i < 2; ++i) {
    if (!FitsInt(MatrixData(a[i])[0])) {
      Scierror(999, "%s: argument %d (%s) is out of range\n", fname, i + 1, names[i]);
      return false;
    }
  }
  *N = static_cast<int>(MatrixData(a[0])[0]);
  *P = static_cast<int>(MatrixData(a[1])[0]);
  return true;
}

/// Whether P ages fit in dimension dim (0-based) of hypermatrix argument i;
/// reports it when they do not.
inline bool AgesFit(const char* fname, int* const a[], const char* const names[], int i, int dim,
                    int P) {
  if (P <= HyperDim(a[i], dim)) return true;
  Scierror(999, "%s: argument 2 (P) exceeds dimension %d of argument %d (%s)\n", fname, dim + 1,
           i + 1, names[i]);
  return false;
}

/// Whether arguments first..last-1 hold at least need[i] reals each; reports
/// the first that is too small for N and P.
inline bool LargeEnough(const char* fname, const Arg arg[], const char* const names[],
                        const double need[], int first, int last, int N, int P) {
  for (int i = first; i < last; ++i) {
    if (arg[i].count < need[i]) {
      Scierror(999, "%s: argument %d (%s) is too small for N = %d and P = %d\n", fname, i + 1,
               names[i], N, P);
      return false;
    }
  }
  return true;
}

}  // namespace phytokern

#endif  // PHYTOKERN_ARGUMENTS_H
