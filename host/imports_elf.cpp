// Import rebinding for ELF objects: the dynamic section's relocations name
// every slot that the loader filled with a symbol's address.
#include "imports.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace scihost {
namespace {

// Walks the dynamic section of a library that is already loaded and reads or overwrites the
// pointer slots its relocations fill with symbol addresses. ReadObject gathers the symbol, string
// and relocation tables with the read-only range into an Object, and ForEachReference turns these
// into (slot, addend, name) triples. BindImports passes matching slots to WriteSlot, while
// ImportTarget stops at the first match. Nothing is cached between calls: the tables are read anew
// each time, and the slots themselves hold the only lasting state.
static_assert(sizeof(void*) == 8, "the relocation reader handles 64-bit objects");

#if defined(__x86_64__)
constexpr std::uint32_t kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr std::uint32_t kGlobDat = R_X86_64_GLOB_DAT;
constexpr std::uint32_t kAbs64 = R_X86_64_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr std::uint32_t kGlobDat = R_AARCH64_GLOB_DAT;
constexpr std::uint32_t kAbs64 = R_AARCH64_ABS64;
#else
#  error "no relocation types known for this architecture"
#endif

/// The parts of a loaded object's dynamic section that name its references.
struct Object {
  std::uintptr_t base = 0;
  const Elf64_Sym* symtab = nullptr;
  const char* strtab = nullptr;
  std::size_t strsz = 0;
  std::span<const Elf64_Rela> rela;
  std::span<const Elf64_Rela> jmprel;
  // Both stay 0 when the object has no such segment; the range is then empty and WriteSlot treats
  // no slot as read-only.
  std::uintptr_t relroBegin = 0, relroEnd = 0;
};

struct RelroQuery {
  const link_map* map = nullptr;
  std::uintptr_t begin = 0, end = 0;
};

// Callback for dl_iterate_phdr. Load base and name must both match before the headers are
// searched; returning 1 ends the iteration, even if the object has no PT_GNU_RELRO segment.
int FindRelro(dl_phdr_info* info, std::size_t, void* data) {
  auto* q = static_cast<RelroQuery*>(data);
  if (info->dlpi_addr != q->map->l_addr || !info->dlpi_name || !q->map->l_name ||
      std::strcmp(info->dlpi_name, q->map->l_name) != 0)
    return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_GNU_RELRO) {
      q->begin = info->dlpi_addr + ph.p_vaddr;
      q->end = q->begin + ph.p_memsz;
    }
  }
  return 1;
}

bool ReadObject(void* handle, Object* out, std::string* error) {
  link_map* map = nullptr;
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) {
    if (error) *error = "cannot inspect a loaded library";
    return false;
  }
  Object o;
  o.base = map->l_addr;
  // The loader relocates most address entries in place; some targets leave
  // them as link-time offsets.
  auto at = [&](Elf64_Addr p) { return p < o.base ? p + o.base : p; };
  std::uintptr_t rela = 0, jmprel = 0;
  std::size_t relasz = 0, pltrelsz = 0;
  Elf64_Sxword pltrel = DT_RELA;
  // Entries may come in any order and give addresses and sizes separately, so the loop only
  // collects them; the checks and the spans have to wait until DT_NULL.
  for (const Elf64_Dyn* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: o.symtab = reinterpret_cast<const Elf64_Sym*>(at(d->d_un.d_ptr)); break;
      case DT_STRTAB: o.strtab = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
      case DT_STRSZ: o.strsz = d->d_un.d_val; break;
      case DT_RELA: rela = at(d->d_un.d_ptr); break;
      case DT_RELASZ: relasz = d->d_un.d_val; break;
      case DT_JMPREL: jmprel = at(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: pltrelsz = d->d_un.d_val; break;
      case DT_PLTREL: pltrel = static_cast<Elf64_Sxword>(d->d_un.d_val); break;
      case DT_REL:
        if (error) *error = "the library uses REL relocations, which are not handled";
        return false;
      default: break;
    }
  }
  // DT_PLTREL matters only when there are PLT relocations, so a library without any passes
  // whatever that entry says.
  if (!o.symtab || !o.strtab || (pltrelsz && pltrel != DT_RELA)) {
    if (error) *error = "the library has no readable symbol or relocation table";
    return false;
  }
  // The sizes are in bytes: with 24-byte entries, a DT_RELASZ of 240 gives a span of 10.
  if (rela) o.rela = {reinterpret_cast<const Elf64_Rela*>(rela), relasz / sizeof(Elf64_Rela)};
  if (jmprel)
    o.jmprel = {reinterpret_cast<const Elf64_Rela*>(jmprel), pltrelsz / sizeof(Elf64_Rela)};
  RelroQuery q{map};
  dl_iterate_phdr(&FindRelro, &q);
  o.relroBegin = q.begin;
  o.relroEnd = q.end;
  *out = o;
  return true;
}

/// Calls visit(slot, addend, name) for every symbol reference the object's
/// relocations fill in; stops when visit returns false.
template <typename Visit>
void ForEachReference(const Object& o, Visit&& visit) {
  for (auto table : {o.jmprel, o.rela}) {
    for (const Elf64_Rela& r : table) {
      const auto type = static_cast<std::uint32_t>(ELF64_R_TYPE(r.r_info));
      const auto sym = ELF64_R_SYM(r.r_info);
      // Symbol index 0 means the relocation names no symbol, as with base-relative ones; there is
      // nothing to match, so its slot must stay untouched.
      if (sym == 0 || (type != kJumpSlot && type != kGlobDat && type != kAbs64)) continue;
      const Elf64_Word nameAt = o.symtab[sym].st_name;
      // Keeps the name's start inside the string table; without a DT_STRSZ entry there is no bound
      // to test.
      if (o.strsz && nameAt >= o.strsz) continue;
      auto* slot = reinterpret_cast<void**>(o.base + r.r_offset);
      // An absolute slot may point past the symbol, so its addend is passed on; for the other two
      // types the slot is taken as the bare symbol address.
      const Elf64_Sxword addend = type == kAbs64 ? r.r_addend : 0;
      if (!visit(slot, addend, std::string_view(o.strtab + nameAt))) return;
    }
  }
}

bool WriteSlot(const Object& o, void** slot, void* value, std::string* error) {
  // A slot that already holds the value needs no change of page protection.
  if (*slot == value) return true;
  const auto at = reinterpret_cast<std::uintptr_t>(slot);
  const bool readOnly = at >= o.relroBegin && at < o.relroEnd;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Clearing the low bits gives the page start mprotect requires: 0x5678 with 4096-byte pages
  // becomes 0x5000.
  void* pageStart = reinterpret_cast<void*>(at & ~(page - 1));
  if (readOnly && mprotect(pageStart, page, PROT_READ | PROT_WRITE) != 0) {
    if (error) *error = "cannot make a relocated page writable";
    return false;
  }
  *slot = value;
  // Restores the protection the loader had set on this range.
  if (readOnly) mprotect(pageStart, page, PROT_READ);
  return true;
}

}  // namespace

bool BindImports(void* library, std::span<const ImportBinding> bindings, std::string* error,
                 std::vector<ImportBinding>* previous) {
  Object o;
  if (!ReadObject(library, &o, error)) return false;
  // Only entries appended from here on count as seen, so an older entry of the same name in the
  // caller's vector does not suppress a new one.
  const std::size_t first = previous ? previous->size() : 0;
  bool ok = true;
  ForEachReference(o, [&](void** slot, Elf64_Sxword addend, std::string_view name) {
    for (const ImportBinding& b : bindings) {
      if (b.name != name || !b.address) continue;
      if (previous) {
        bool seen = false;
        for (std::size_t k = first; k < previous->size(); ++k) seen |= (*previous)[k].name == b.name;
        // Recorded before the write and without the addend: a slot holding S + 16 is saved as S,
        // and binding S again later restores S + 16.
        if (!seen) previous->push_back({b.name, static_cast<char*>(*slot) - addend});
      }
      // A failed write ends the walk, but slots rewritten earlier keep their new targets; the
      // caller can put them back with `previous`.
      if (!WriteSlot(o, slot, static_cast<char*>(b.address) + addend, error)) ok = false;
      break;
    }
    return ok;
  });
  return ok;
}

void* ImportTarget(void* library, std::string_view name) {
  Object o;
  // A library that cannot be read gives null too, just like one that does not use the name.
  if (!ReadObject(library, &o, nullptr)) return nullptr;
  void* target = nullptr;
  ForEachReference(o, [&](void** slot, Elf64_Sxword addend, std::string_view n) {
    if (n != name) return true;
    target = static_cast<char*>(*slot) - addend;
    return false;
  });
  return target;
}

}  // namespace scihost
