// A replacement for the C library's time() in executables that need the
// plug-in's clock-seeded draws to repeat. Linked into an executable built with
// exported symbols, it also serves a plug-in loaded later, whose reference to
// time() then binds to the executable's definition.
#pragma once

namespace scihost {

/// Makes time() return seconds from now on.
void SetFixedClock(long long seconds);
/// Makes time() follow the real clock again.
void ClearFixedClock();
/// How many times time() has been called in this process, fixed or not.
long long ClockCalls();

}  // namespace scihost
