// Placeholder until the routine is written: refuses every call.
#include "phytokern.h"

extern "C" int intqorg(char* fname) {
  Scierror(999, "%s: not implemented in this build yet\n", fname);
  return 0;
}

extern "C" void qorg(int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*) {}
