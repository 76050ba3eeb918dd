// Gateway entry and table: maps the host's function number to an interface routine.
#include "phytokern.h"

namespace {

struct TabRow {
  int (*trampoline)(char* fname, PkGatewayRoutine routine);
  PkGatewayRoutine routine;
  char name[8];
};

#if PK_WINDOWS_BUILD
TabRow Tab[] = {
    {sci_gateway, inttopo, "topo"},
    {sci_gateway, intqorg, "qorg"},
    {sci_gateway, intsizorg, "sizorg"},
    {sci_gateway, intoptim_maize, "PSO_fit"},
};
#else
TabRow Tab[] = {
    {sci_gateway, inttopo, "topo"},
    {sci_gateway, intsizorg, "sizorg"},
    {sci_gateway, intqorg, "qorg"},
};
#endif

constexpr int kRows = static_cast<int>(sizeof Tab / sizeof Tab[0]);

}  // namespace

extern "C" int phytokern_(void) {
  if (com_[PK_COM_RHS] < 0) com_[PK_COM_RHS] = 0;
  const int f = com_[PK_COM_FUNCTION];
  // The table has no row for other numbers; refuse rather than read past it.
  if (f < 1 || f > kRows) {
    Scierror(999, "phytokern: no function number %d (this library has 1 to %d)\n", f, kRows);
    return 0;
  }
  TabRow& row = Tab[f - 1];
  row.trampoline(row.name, row.routine);
  return 0;
}
