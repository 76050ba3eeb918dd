// The clock a loaded build reads. Fixing it points the build's imports of the
// C library's clock at one of a few clocks of the host's own, each returning
// the seconds it was given; releasing it points them back. Only the build's
// own references change: the process and every other library keep the real
// clock.
#include <array>
#include <ctime>
#include <utility>

#include "imports.h"
#include "sci_host.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace scihost {
namespace {

/// How many libraries may have a fixed clock at the same time.
constexpr std::size_t kClocks = 8;

/// One library's fixed clock. Plugins that opened the same library (the
/// loader hands them one image) share it until the last one releases it.
struct FixedClock {
  bool used = false;
  void* library = nullptr;
  int users = 0;
  std::int64_t seconds = 0;
  long long reads = 0;
  std::vector<ImportBinding> real;  ///< where the build's clock imports went before
};

std::array<FixedClock, kClocks> g_clocks;

template <typename T>
T Read(std::size_t clock, T* out) {
  FixedClock& c = g_clocks[clock];
  ++c.reads;
  const auto now = static_cast<T>(c.seconds);
  if (out) *out = now;
  return now;
}

#if defined(_WIN32)
// time() is an inline call of the runtime's _time64 (or _time32) here.
template <std::size_t I>
__time64_t Time64(__time64_t* out) { return Read(I, out); }
template <std::size_t I>
__time32_t Time32(__time32_t* out) { return Read(I, out); }

template <std::size_t... I>
constexpr auto MakeClocks(std::index_sequence<I...>) {
  return std::array<std::array<ImportBinding, 3>, sizeof...(I)>{
      {{{{"_time64", reinterpret_cast<void*>(&Time64<I>)},
         {"_time32", reinterpret_cast<void*>(&Time32<I>)},
         {"time", reinterpret_cast<void*>(&Time64<I>)}}}...}};
}
#else
template <std::size_t I>
time_t Time(time_t* out) { return Read(I, out); }

template <std::size_t... I>
constexpr auto MakeClocks(std::index_sequence<I...>) {
  return std::array<std::array<ImportBinding, 1>, sizeof...(I)>{
      {{{{"time", reinterpret_cast<void*>(&Time<I>)}}}...}};
}
#endif

const auto kClockImports = MakeClocks(std::make_index_sequence<kClocks>());

/// The build's pso_forget_seed, when it has one: its next PSO_fit call then
/// seeds its generator from the clock again.
void ForgetSeed(void* handle) {
#if defined(_WIN32)
  FARPROC f = GetProcAddress(static_cast<HMODULE>(handle), "pso_forget_seed");
  if (f) reinterpret_cast<void (*)()>(reinterpret_cast<void (*)()>(f))();
#else
  void* f = dlsym(handle, "pso_forget_seed");
  if (f) reinterpret_cast<void (*)()>(f)();
#endif
}

}  // namespace

bool Plugin::FixClock(std::int64_t seconds, std::string* error) {
  for (std::size_t k = 0; clock_ < 0 && k < kClocks; ++k) {
    if (g_clocks[k].used && g_clocks[k].library == handle_) {
      ++g_clocks[k].users;
      clock_ = static_cast<int>(k);
    }
  }
  if (clock_ < 0) {
    std::size_t free = 0;
    while (free < kClocks && g_clocks[free].used) ++free;
    if (free == kClocks) {
      if (error) *error = "the clocks of " + std::to_string(kClocks) + " builds are fixed already";
      return false;
    }
    FixedClock& c = g_clocks[free];
    c = {};
    c.seconds = seconds;
    std::string why;
    if (!BindImports(handle_, kClockImports[free], &why, &c.real)) {
      BindImports(handle_, c.real, nullptr);
      if (error) *error = "cannot fix the clock of the loaded build: " + why;
      return false;
    }
    c.used = true;
    c.library = handle_;
    c.users = 1;
    clock_ = static_cast<int>(free);
  }
  g_clocks[static_cast<std::size_t>(clock_)].seconds = seconds;
  ForgetSeed(handle_);
  return true;
}

void Plugin::ReleaseClock() {
  if (clock_ < 0) return;
  FixedClock& c = g_clocks[static_cast<std::size_t>(clock_)];
  clock_ = -1;
  if (--c.users > 0) return;
  BindImports(handle_, c.real, nullptr);
  c = {};
  ForgetSeed(handle_);
}

long long Plugin::FixedClockReads() const {
  return clock_ < 0 ? 0 : g_clocks[static_cast<std::size_t>(clock_)].reads;
}

}  // namespace scihost
