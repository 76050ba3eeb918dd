/* The plug-in's own declarations: build selection, exported names, interface
 * routines and kernels. Both builds come from the same sources; the Windows
 * build is selected by PK_WINDOWS_BUILD (on by default when compiling for
 * Windows, and set by the build for the Windows-build variant on Linux). */
#ifndef PHYTOKERN_PHYTOKERN_H
#define PHYTOKERN_PHYTOKERN_H

#include "host_interface.h"

#ifndef PK_WINDOWS_BUILD
#  if defined(_WIN32)
#    define PK_WINDOWS_BUILD 1
#  else
#    define PK_WINDOWS_BUILD 0
#  endif
#endif

#if defined(_WIN32)
#  define PK_EXPORT __declspec(dllexport)
#else
#  define PK_EXPORT __attribute__((visibility("default")))
#endif

/* Names exported by one build only. */
#if PK_WINDOWS_BUILD
#  define PK_EXPORT_WINDOWS PK_EXPORT
#else
#  define PK_EXPORT_WINDOWS
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Gateway entry: dispatches the function number in com_ to its routine. */
PK_EXPORT int phytokern_(void);

/* Interface routines: take the host-visible name, always return 0. */
PK_EXPORT int inttopo(char* fname);
PK_EXPORT int intqorg(char* fname);
PK_EXPORT int intsizorg(char* fname);
#if PK_WINDOWS_BUILD
PK_EXPORT int intoptim_maize(char* fname);
/* Makes the next PSO_fit call seed its generator from the clock, whatever
 * second the last seeding saw; a host that fixes the clock calls it so that
 * a fixed second repeats a whole run. */
PK_EXPORT void pso_forget_seed(void);
#endif

/* Topology kernel. Inputs 17 to 19 and positions 20 to 25 are passed as
 * header addresses; an element is the real at word (offset + index). */
PK_EXPORT void topo(int N, int P, int S, int K, int o17, int o20, int o21, int o22,
                    int o23, int o24, int* ints4, double* T, double* X, double* G,
                    double* phi, double* psi, double* omega, double* tau, double* reals12,
                    double* E, double* delta0, double* delta1, double* rho, double* in17,
                    double* in18, double* in19, double* out20, double* out21, double* out22,
                    double* out23, double* out24, double* out25);

/* Organ-amount kernel: the eleven header addresses in argument order. The
 * Windows build exports it; the Linux build keeps it inside intqorg. */
PK_EXPORT_WINDOWS void qorg(int* a1, int* a2, int* a3, int* a4, int* a5, int* a6, int* a7,
                            int* a8, int* a9, int* a10, int* a11);

#ifdef __cplusplus
}
#endif

#endif /* PHYTOKERN_PHYTOKERN_H */
