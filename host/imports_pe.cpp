// Import rebinding for PE images: every function a module imports by name
// has an entry in its import address table, which the loader filled with the
// exporting module's address.
#include "imports.h"

#include <windows.h>

#include <cstring>

namespace scihost {
namespace {

/// Calls visit(slot, name) for every by-name import entry of the module;
/// stops when visit returns false. False when the module has no readable
/// import directory.
template <typename Visit>
bool ForEachImport(void* library, Visit&& visit) {
  if (!library) return false;
  auto* base = static_cast<unsigned char*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return true;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    if (d->OriginalFirstThunk == 0) continue;  // no names to match
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (!visit(&slots->u1.Function, std::string_view(reinterpret_cast<const char*>(byName->Name))))
        return true;
    }
  }
  return true;
}

}  // namespace

bool BindImports(void* library, std::span<const ImportBinding> bindings, std::string* error,
                 std::vector<ImportBinding>* previous) {
  const std::size_t first = previous ? previous->size() : 0;
  bool ok = true;
  const bool read = ForEachImport(library, [&](ULONG_PTR* slot, std::string_view name) {
    for (const ImportBinding& b : bindings) {
      if (b.name != name || !b.address) continue;
      if (previous) {
        bool seen = false;
        for (std::size_t k = first; k < previous->size(); ++k) seen |= (*previous)[k].name == b.name;
        if (!seen) previous->push_back({b.name, reinterpret_cast<void*>(*slot)});
      }
      DWORD old = 0;
      if (!::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
        if (error) *error = "cannot make an import address table entry writable";
        ok = false;
        break;
      }
      *slot = reinterpret_cast<ULONG_PTR>(b.address);
      ::VirtualProtect(slot, sizeof *slot, old, &old);
      break;
    }
    return ok;
  });
  if (!read && error) *error = "cannot inspect a loaded library";
  return read && ok;
}

void* ImportTarget(void* library, std::string_view name) {
  void* target = nullptr;
  ForEachImport(library, [&](ULONG_PTR* slot, std::string_view n) {
    if (n != name) return true;
    target = reinterpret_cast<void*>(*slot);
    return false;
  });
  return target;
}

}  // namespace scihost
