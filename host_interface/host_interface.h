/* The host's operations and common blocks that phytokern relies on.
 *
 * The plug-in owns no memory: every variable lives on the host's stack and is
 * reached through these names. Counts and positions pass by reference; a
 * trailing length is a string length passed by value. On Windows the names are
 * imported from the host's interface library LibScilab; on Linux they are
 * resolved from the host process when the plug-in is loaded.
 */
#ifndef PHYTOKERN_HOST_INTERFACE_H
#define PHYTOKERN_HOST_INTERFACE_H

#if defined(_WIN32)
#  if defined(PK_HOST_BUILDING)
#    define PK_HOST_API __declspec(dllexport)
#  else
#    define PK_HOST_API __declspec(dllimport)
#  endif
#else
#  define PK_HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Base of the variable stack. A typed fetch of type "d" reports element l at
 * byte offset 8*(l-1) from here, of type "i" at byte offset 4*(l-1). */
PK_HOST_API extern double stack_[];

/* Interpreter state: int 8 is the function number, int 11 the argument count. */
PK_HOST_API extern int com_[];

/* Result slot k (k = 1, 2, ...) is int 7168 + k. The plug-in only writes slots. */
PK_HOST_API extern int intersci_[];

enum {
  PK_COM_FUNCTION = 8,
  PK_COM_RHS = 11,
  PK_INTERSCI_LHSVAR = 7168
};

/* An interface routine: takes the host-visible name, always returns 0. */
typedef int (*PkGatewayRoutine)(char* fname);

/* Nonzero when the call's argument (result) count lies in *iMin..*iMax. */
PK_HOST_API int checkrhs_(char* fname, int* iMin, int* iMax, unsigned long fname_len);
PK_HOST_API int checklhs_(char* fname, int* iMin, int* iMax, unsigned long fname_len);

/* Typed fetch of argument *number as "d" (64-bit reals) or "i" (32-bit ints):
 * nonzero on success, with its rows, columns and the 1-based index of its
 * first element in stack_, counted in elements of that type. */
PK_HOST_API int getrhsvar_(int* number, char* type, int* rows, int* cols, int* l,
                           unsigned long type_len);

/* Raw fetch: address of the first int of variable k's header. */
PK_HOST_API int* GetData(int k);

/* Reserves variable *k with the given size in bytes, 8-byte aligned;
 * nonzero on success. */
PK_HOST_API int createdata_(int* k, int bytes);

/* Calls routine(fname), then hands the variables named by the result slots
 * back to the caller. */
PK_HOST_API int sci_gateway(char* fname, PkGatewayRoutine routine);

/* Reports an error to the user, printf-style; the current call then fails
 * and returns no results. Returns 0. On Windows the host formats through
 * mingw's C99 printf, so formats are checked against it rather than against
 * the Microsoft runtime's. */
PK_HOST_API int Scierror(int code, const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* PHYTOKERN_HOST_INTERFACE_H */
