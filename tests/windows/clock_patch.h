// A fixed clock for a loaded plug-in on Windows. The C library's time() is an
// inline call of msvcrt's _time64 there, which a DLL imports by name; the
// entry in the DLL's import address table is pointed at a clock of our own,
// as an executable's time() takes the place of the C library's on Linux.
#pragma once

#include <windows.h>

/// Makes the clock imports of module (_time64, _time32, time) return seconds.
/// Returns how many entries now point at the fixed clock.
int FixClock(HMODULE module, long long seconds);
