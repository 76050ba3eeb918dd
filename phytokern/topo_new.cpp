// Placeholder until the routine is written: refuses every call.
#include "phytokern.h"

extern "C" int inttopo(char* fname) {
  Scierror(999, "%s: not implemented in this build yet\n", fname);
  return 0;
}

extern "C" void topo(int, int, int, int, int, int, int, int, int, int, int*, double*, double*,
                     double*, double*, double*, double*, double*, double*, double*, double*,
                     double*, double*, double*, double*, double*, double*, double*, double*,
                     double*, double*, double*) {}
