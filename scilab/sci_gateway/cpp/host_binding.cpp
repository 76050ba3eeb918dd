/*
 * Finds the loaded library around an address with dladdr, then reopens it by path to widen its
 * symbols' scope.
 */
#include "host_binding.h"

#include <dlfcn.h>

#include <array>

namespace pk::scilab {
namespace {

constexpr std::array<std::string_view, 10> kHostNames = {
    "stack_",   "com_",        "intersci_",   "checkrhs_",   "checklhs_",
    "getrhsvar_", "GetData",   "createdata_", "sci_gateway", "Scierror"};

}  // namespace

std::span<const std::string_view> HostNames() { return kHostNames; }

void* PromoteToGlobal(const void* addressInside, std::string* error) {
  Dl_info info{};
  if (!dladdr(addressInside, &info) || !info.dli_fname) {
    if (error) *error = "cannot find the host stand-in's library";
    return nullptr;
  }
  // Drops any stale error, so the text read below belongs to this dlopen.
  dlerror();
  // RTLD_NOLOAD promotes the copy already in memory, or yields null instead of loading one;
  // success adds a reference.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  if (!handle && error) {
    const char* why = dlerror();
    *error = std::string("cannot make ") + info.dli_fname + " global: " + (why ? why : "?");
  }
  return handle;
}

}  // namespace pk::scilab
