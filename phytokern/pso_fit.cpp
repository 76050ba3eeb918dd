// One iteration of the particle-swarm minimisation that a fitting script on
// the host drives: personal and global bests, then one move of every particle.
#include "phytokern.h"

#if PK_WINDOWS_BUILD

#include <cstdint>
#include <ctime>

#include "arguments.h"

namespace {

// Count cells: numbers reach the host by reference through these.
int c_local;
int c1_local;

// The generator: a 32-bit linear congruence, seeded from the clock's second.
std::uint32_t state;
// The second of the last seeding, and whether there was one to compare with.
std::time_t seededAt;
bool seeded = false;

// Seeds from the clock when its second differs from that of the last seeding
// (or on the first call, or after pso_forget_seed); otherwise the sequence
// goes on, so that calls within one second do not repeat each other's draws.
void SeedFromClock() {
  const std::time_t now = std::time(nullptr);
  if (seeded && now == seededAt) return;
  state = static_cast<std::uint32_t>(now);
  seededAt = now;
  seeded = true;
}

// A draw in 0..32767: bits 16 to 30 of the next state.
int Draw() {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 32767u);
}

constexpr double kUnit = 1.0 / 32767.0;

// A typed fetch: where the argument's elements start and how many there are.
struct Fetched {
  int rows = 0;
  int cols = 0;
  int l = 0;
  long long count() const { return static_cast<long long>(rows) * cols; }
};

bool Fetch(int number, char* type, Fetched* out) {
  c_local = number;
  return getrhsvar_(&c_local, type, &out->rows, &out->cols, &out->l, 1) != 0;
}

double* Reals(const Fetched& f) { return stack_ + (f.l - 1); }
int* Ints(const Fetched& f) { return reinterpret_cast<int*>(stack_) + (f.l - 1); }

}  // namespace

extern "C" void pso_forget_seed(void) { seeded = false; }

extern "C" int intoptim_maize(char* fname) {
  if (!phytokern::CheckCallCounts(fname, &c_local, &c1_local, 12, 6)) return 0;

  static const char* const types = "ddddiiiddddd";
  Fetched arg[12];
  for (int k = 0; k < 12; ++k) {
    char type[2] = {types[k], '\0'};
    if (!Fetch(k + 1, type, &arg[k])) return 0;
  }

  const long long D = arg[11].rows;
  const long long S = arg[7].cols;
  static const char* const names[12] = {"X", "V", "B", "f", "it", "itmax", "g", "fb",
                                        "vmax", "vmin", "xmin", "xmax"};
  // Extents the loops need: X, V, B hold D x S, f and fb S, the bounds D.
  const long long need[12] = {D * S, D * S, D * S, S, 1, 1, 1, S, D, D, D, D};
  for (int k = 0; k < 12; ++k) {
    if (arg[k].count() < need[k]) {
      Scierror(999, "%s: argument %d (%s) holds %lld values, fewer than the %lld needed\n",
               fname, k + 1, names[k], arg[k].count(), need[k]);
      return 0;
    }
  }
  double* X = Reals(arg[0]);
  double* V = Reals(arg[1]);
  double* B = Reals(arg[2]);
  const double* f = Reals(arg[3]);
  const int it = Ints(arg[4])[0];
  const int itmax = Ints(arg[5])[0];
  int g = Ints(arg[6])[0];
  double* fb = Reals(arg[7]);
  const double* vmax = Reals(arg[8]);
  const double* vmin = Reals(arg[9]);
  const double* xmin = Reals(arg[10]);
  const double* xmax = Reals(arg[11]);
  if (it <= itmax && S > 0 && (g < 0 || g >= S)) {
    Scierror(999, "%s: argument 7 (g) must be a column of the swarm, 0..%lld\n", fname, S - 1);
    return 0;
  }

  SeedFromClock();

  if (it <= itmax) {
    for (long long j = 0; j < S; ++j) {
      if (it == 1) fb[j] = f[j];
      if (f[j] < fb[j]) {
        fb[j] = f[j];
        for (long long i = 0; i < D; ++i) B[i + D * j] = X[i + D * j];
        if (fb[j] < fb[g]) g = static_cast<int>(j);
      }
    }
  }

  if (it < itmax) {
    constexpr double delta = 0.9 - 0.7;
    // Computed in reals: the difference of two ints cannot overflow there.
    const double w = (static_cast<double>(itmax) - it) * delta / itmax + 0.7;
    for (long long i = 0; i < D; ++i) {
      for (long long j = 0; j < S; ++j) {
        // A draw of 32767 would name column S, one past the swarm: take the last particle.
        long long k = (Draw() / 32767) * S;
        if (k >= S) k = S - 1;
        const double xj = X[i + D * j];
        double a = (Draw() * kUnit) * (X[i + D * k] - xj) * 0.6;
        a = a + (B[i + D * g] - xj) * (Draw() * kUnit) * 0.5;
        double v = a + (B[i + D * j] - xj) * (Draw() * kUnit) * 0.5 + w * V[i + D * j];
        if (v > vmax[i]) v = vmax[i];
        if (v < vmin[i]) v = vmin[i];
        V[i + D * j] = v;
        const double x = V[i + D * j] + xj;
        if (xmin[i] <= x && x <= xmax[i]) X[i + D * j] = x;
      }
    }
  }

  Ints(arg[6])[0] = g;
  static const int positions[6] = {3, 2, 4, 7, 8, 1};
  for (int k = 0; k < 6; ++k) intersci_[PK_INTERSCI_LHSVAR + 1 + k] = positions[k];
  return 0;
}

#endif
