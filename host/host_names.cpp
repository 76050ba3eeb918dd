// Binding a build's references to the host's names to this stand-in's own
// definitions, whatever else the process defines under those names.
#include <array>
#include <string>
#include <vector>

#include "imports.h"
#include "sci_host.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace scihost {

namespace {

constexpr std::array<std::string_view, 10> kHostNames = {
    "stack_",     "com_",    "intersci_",   "checkrhs_",   "checklhs_",
    "getrhsvar_", "GetData", "createdata_", "sci_gateway", "Scierror"};

// The stand-in's own library, and the addresses of its definitions.
void* OwnLibrary(std::vector<ImportBinding>* bindings, std::string* error) {
#if defined(_WIN32)
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&MaxStackBytes), &self)) {
    *error = "cannot find the host stand-in's library";
    return nullptr;
  }
  for (std::string_view name : kHostNames) {
    void* address = reinterpret_cast<void*>(GetProcAddress(self, std::string(name).c_str()));
    if (!address) {
      *error = "the host stand-in lacks " + std::string(name);
      return nullptr;
    }
    bindings->push_back({name, address});
  }
  return reinterpret_cast<void*>(self);
#else
  static void* self = nullptr;
  if (!self) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&MaxStackBytes), &info) || !info.dli_fname) {
      *error = "cannot find the host stand-in's library";
      return nullptr;
    }
    // A reference kept for the process: bindings point into this library.
    self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!self) {
      *error = std::string("cannot inspect ") + info.dli_fname;
      return nullptr;
    }
  }
  for (std::string_view name : kHostNames) {
    void* address = dlsym(self, std::string(name).c_str());
    if (!address) {
      *error = "the host stand-in lacks " + std::string(name);
      return nullptr;
    }
    bindings->push_back({name, address});
  }
  return self;
#endif
}

}  // namespace

std::span<const std::string_view> HostNames() { return kHostNames; }

bool Plugin::BindHostNames(std::string* error) {
  std::vector<ImportBinding> bindings;
  void* self = OwnLibrary(&bindings, error);
  if (!self) return false;
  return BindImports(handle_, bindings, error) && BindImports(self, bindings, error);
}

}  // namespace scihost
