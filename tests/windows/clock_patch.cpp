/*
 * Redirects a loaded module's clock imports by walking its import tables in memory and overwriting
 * the matching address slots with local functions. These functions return one shared number of
 * seconds, so a later call changes the time for every module already patched.
 */
#include "clock_patch.h"

#include <cstring>
#include <ctime>

namespace {

// Stored before the module is examined, so it changes even when nothing gets patched.
long long g_seconds = 0;

__time64_t __cdecl FixedTime64(__time64_t* out) {
  const auto now = static_cast<__time64_t>(g_seconds);
  if (out != nullptr) *out = now;
  return now;
}

__time32_t __cdecl FixedTime32(__time32_t* out) {
  const auto now = static_cast<__time32_t>(g_seconds);
  if (out != nullptr) *out = now;
  return now;
}

void* Replacement(const char* name) {
  if (std::strcmp(name, "_time64") == 0) return reinterpret_cast<void*>(&FixedTime64);
  if (std::strcmp(name, "_time32") == 0) return reinterpret_cast<void*>(&FixedTime32);
  // Plain time shares the 64-bit replacement.
  if (std::strcmp(name, "time") == 0) return reinterpret_cast<void*>(&FixedTime64);
  return nullptr;
}

}  // namespace

int FixClock(HMODULE module, long long seconds) {
  g_seconds = seconds;
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return 0;
  int patched = 0;
  // The descriptor array ends at an entry whose Name is zero.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    if (d->OriginalFirstThunk == 0) continue;  // no names to match
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    // Names and slots run in parallel: the loader overwrote the slots with addresses, so names
    // must come from the other table.
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      void* replacement = Replacement(reinterpret_cast<const char*>(byName->Name));
      if (replacement == nullptr) continue;
      DWORD old = 0;
      // The slot's page may be read-only; its old protection is put back after the write.
      if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) continue;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      ++patched;
    }
  }
  return patched;
}
