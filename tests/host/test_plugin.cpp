// A plug-in that drives the host's operations the way a faulty or unusual
// routine might, so that host tests can reach every path. It uses only the
// host interface, like phytokern, and is loaded the same way.
#include <cstring>
#include <ctime>

#include "host_interface.h"

namespace {

int c_local;
int c1_local;

unsigned long Len(const char* s) { return static_cast<unsigned long>(std::strlen(s)); }

/// Names positions first, first + 1, ... as results 1..lhs.
void NameResults(int first, int lhs) {
  for (int k = 1; k <= lhs; ++k) intersci_[PK_INTERSCI_LHSVAR + k] = first + k - 1;
}

/// Reads the string held by argument k as its header describes it.
int TextOf(int k, char* out, int cap) {
  const int* h = GetData(k);
  if (h[0] != 10) return 0;
  int len = h[5] - 1;
  if (len > cap - 1) len = cap - 1;
  for (int c = 0; c < len; ++c) out[c] = static_cast<char>(h[6 + c]);
  out[len] = '\0';
  return len;
}

/// Writes a plain real matrix header of one column into a created variable.
void AsColumn(int* h, int rows) {
  h[0] = 1;
  h[1] = rows;
  h[2] = 1;
  h[3] = 0;
}

// Every argument raw-fetched and named back: results 1..lhs are arguments 1..lhs.
int echo(char*) {
  for (int k = 1; k <= com_[PK_COM_RHS]; ++k) GetData(k);
  NameResults(1, 4);
  return 0;
}

// The last argument is a string of fetch types, one per argument before it;
// each fetch checks the element index it gets against the raw header. The
// string "#" asks for the argument one past the last.
int fetch(char* fname) {
  char types[64];
  const int n = TextOf(com_[PK_COM_RHS], types, sizeof types);
  if (n == 1 && types[0] == '#') {
    int rows = 0, cols = 0, l = 0;
    c_local = com_[PK_COM_RHS] + 1;
    getrhsvar_(&c_local, const_cast<char*>("d"), &rows, &cols, &l, 1);
    return 0;
  }
  for (int k = 1; k <= n; ++k) {
    int rows = 0, cols = 0, l = 0;
    char type[2] = {types[k - 1], '\0'};
    c_local = k;
    if (!getrhsvar_(&c_local, type, &rows, &cols, &l, 1)) return 0;
    const void* first = type[0] == 'i' ? static_cast<void*>(reinterpret_cast<int*>(stack_) + (l - 1))
                                       : static_cast<void*>(stack_ + (l - 1));
    if (first != static_cast<void*>(GetData(k) + 4)) {
      Scierror(998, "%s: argument %d: element index %d is not the data start\n", fname, k, l);
      return 0;
    }
  }
  NameResults(1, 4);
  return 0;
}

// Argument 1 lists byte sizes (fetched as ints); each is reserved in turn after
// the arguments and filled as a column of 1, 2, 3, ...
int create(char*) {
  int rows = 0, cols = 0, l = 0;
  c_local = 1;
  if (!getrhsvar_(&c_local, const_cast<char*>("i"), &rows, &cols, &l, 1)) return 0;
  const int* sizes = reinterpret_cast<int*>(stack_) + (l - 1);
  const int rhs = com_[PK_COM_RHS];
  for (int i = 0; i < rows * cols; ++i) {
    c_local = rhs + 1 + i;
    if (!createdata_(&c_local, sizes[i])) return 0;
    const int count = (sizes[i] - 16) / 8;
    if (count < 0) continue;
    int* h = GetData(rhs + 1 + i);
    AsColumn(h, count);
    double* data = reinterpret_cast<double*>(h) + 2;
    for (int e = 0; e < count; ++e) data[e] = e + 1;
  }
  NameResults(rhs + 1, 4);
  return 0;
}

// The result-building procedure of the interface routines: argument 1 is a
// three-dimensional template, argument 2 the new dimensions (fetched as ints).
int build(char*) {
  int rows = 0, cols = 0, l = 0;
  const int* t = GetData(1);
  c_local = 2;
  if (!getrhsvar_(&c_local, const_cast<char*>("i"), &rows, &cols, &l, 1)) return 0;
  const int* d = reinterpret_cast<int*>(stack_) + (l - 1);
  const int n = rows * cols;
  int N = 1;
  for (int k = 0; k < n; ++k) N *= d[k];
  c_local = 3;
  if (!createdata_(&c_local, 148 + 4 * n + 8 * N)) return 0;
  int* h = GetData(3);
  for (int i = 0; i < 32; ++i) h[i] = t[i];
  h[30] = n;
  h[4] = h[3] + 2 + (n + 1) / 2;
  h[5] = h[4] + 2 + N;
  for (int k = 0; k < n; ++k) h[32 + k] = d[k];
  int* field = h + 2 * h[4] + 4;
  field[0] = 1;
  field[1] = N;
  field[2] = 1;
  field[3] = 0;
  double* data = reinterpret_cast<double*>(h) + h[4] + 4;
  for (int e = 0; e < N; ++e) data[e] = e;
  intersci_[PK_INTERSCI_LHSVAR + 1] = 3;
  return 0;
}

// Reports an error and carries on as if nothing happened.
int refuse(char* fname) {
  Scierror(42, "%s: refused on purpose (%d)\n", fname, 7);
  NameResults(1, 4);
  return 0;
}

// Names no result at all.
int noslot(char*) { return 0; }

// Writes into argument 1 in place and returns it.
int overwrite(char*) {
  double* data = reinterpret_cast<double*>(GetData(1)) + 2;
  data[0] = 99.0;
  NameResults(1, 1);
  return 0;
}

// Argument 1 holds the accepted argument and result counts: min, max, min, max.
int counts(char* fname) {
  int rows = 0, cols = 0, l = 0;
  c_local = 1;
  if (!getrhsvar_(&c_local, const_cast<char*>("i"), &rows, &cols, &l, 1)) return 0;
  const int* m = reinterpret_cast<int*>(stack_) + (l - 1);
  c_local = m[0];
  c1_local = m[1];
  if (!checkrhs_(fname, &c_local, &c1_local, Len(fname))) return 0;
  c_local = m[2];
  c1_local = m[3];
  if (!checklhs_(fname, &c_local, &c1_local, Len(fname))) return 0;
  NameResults(1, 1);
  return 0;
}

// Writes one real past the end of argument 1, a plain real matrix.
int overrun(char*) {
  const int* h = GetData(1);
  double* data = reinterpret_cast<double*>(GetData(1)) + 2;
  data[h[1] * h[2]] = 1.0;
  NameResults(1, 1);
  return 0;
}

// Returns the C library's clock, in seconds.
int wallclock(char*) {
  c_local = com_[PK_COM_RHS] + 1;
  if (!createdata_(&c_local, 24)) return 0;
  int* h = GetData(c_local);
  AsColumn(h, 1);
  reinterpret_cast<double*>(h)[2] = static_cast<double>(std::time(nullptr));
  intersci_[PK_INTERSCI_LHSVAR + 1] = c_local;
  return 0;
}

int g_forgotten = 0;

// How many times the host has called pso_forget_seed.
int forgotten(char*) {
  c_local = com_[PK_COM_RHS] + 1;
  if (!createdata_(&c_local, 24)) return 0;
  int* h = GetData(c_local);
  AsColumn(h, 1);
  reinterpret_cast<double*>(h)[2] = g_forgotten;
  intersci_[PK_INTERSCI_LHSVAR + 1] = c_local;
  return 0;
}

struct Row {
  PkGatewayRoutine routine;
  char name[8];
};

Row Tab[] = {{echo, "echo"},     {fetch, "fetch"}, {create, "create"},
             {build, "build"},   {refuse, "refuse"}, {noslot, "noslot"},
             {overwrite, "over"},   {counts, "counts"}, {wallclock, "clock"},
             {overrun, "overrun"}, {forgotten, "forgot"}};

}  // namespace

// As the plug-in's own: the host calls it when it fixes or releases the clock.
extern "C" __attribute__((visibility("default"))) void pso_forget_seed(void) { ++g_forgotten; }

extern "C" __attribute__((visibility("default"))) int phytokern_(void) {
  const int f = com_[PK_COM_FUNCTION];
  if (f < 1 || f > static_cast<int>(sizeof Tab / sizeof Tab[0])) {
    Scierror(999, "test plug-in: no function %d\n", f);
    return 0;
  }
  sci_gateway(Tab[f - 1].name, Tab[f - 1].routine);
  return 0;
}
