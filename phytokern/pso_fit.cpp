// Placeholder until the routine is written: refuses every call.
#include "phytokern.h"

#if PK_WINDOWS_BUILD
extern "C" int intoptim_maize(char* fname) {
  Scierror(999, "%s: not implemented in this build yet\n", fname);
  return 0;
}
#endif
