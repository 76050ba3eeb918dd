// Placeholder until the routine is written: refuses every call.
#include "phytokern.h"

extern "C" int intsizorg(char* fname) {
  Scierror(999, "%s: not implemented in this build yet\n", fname);
  return 0;
}
