/*
 * Turns a build into an open plug-in. Load gets the library file from Path, which looks beside the
 * running module and falls back to the build tree where one was compiled in, and passes it to
 * Plugin::Open. Before the first open it promotes the host's names and then sizes its stack. Its
 * state is a ready flag and one slot for each build, both kept for the life of the process.
 */
#include "builds.h"

#include <filesystem>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace pk::builds {

namespace {

// The folder of the module that holds this function.
std::filesystem::path ModuleDir() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleDir), &module))
    return {};
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, buf, MAX_PATH);
  return n ? std::filesystem::path(std::string(buf, n)).parent_path() : std::filesystem::path();
#else
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&ModuleDir), &info) || !info.dli_fname) return {};
  // The error_code overload keeps a failed lookup from throwing; the name as dladdr gave it is
  // then used. Otherwise symbolic links are resolved, so the folder is that of the real file.
  std::error_code ec;
  const auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname).parent_path() : path.parent_path();
#endif
}

// Makes the host stand-in's names global (once): a build loaded later then
// resolves them from it.
bool PromoteHost(std::string* error) {
#if defined(_WIN32)
  (void)error;
  return true;  // the Windows build imports them from LibScilab by name
#else
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&scihost::MaxStackBytes), &info) || !info.dli_fname) {
    *error = "cannot find the host stand-in's library";
    return false;
  }
  if (!dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) {
    // dlerror clears its message when read, so the result is kept and tested rather than asked for
    // twice.
    const char* why = dlerror();
    *error = std::string("cannot make the host stand-in global: ") + (why ? why : "unknown error");
    return false;
  }
  return true;
#endif
}

}  // namespace

std::size_t DefaultStackBytes() { return scihost::MaxStackBytes(); }

const char* Name(scihost::Build build) {
  return build == scihost::Build::Windows ? "windows" : "linux";
}

bool FromName(std::string_view name, scihost::Build* build) {
  if (name == "linux") *build = scihost::Build::Linux;
  else if (name == "windows") *build = scihost::Build::Windows;
  else return false;
  return true;
}

std::string FileName(scihost::Build build) {
  return build == scihost::Build::Windows ? PK_BUILD_WINDOWS_NAME : PK_BUILD_LINUX_NAME;
}

std::string Path(scihost::Build build) {
  const std::filesystem::path beside = ModuleDir() / FileName(build);
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
#if defined(PK_BUILD_TREE_LINUX) && defined(PK_BUILD_TREE_WINDOWS)
  return build == scihost::Build::Windows ? PK_BUILD_TREE_WINDOWS : PK_BUILD_TREE_LINUX;
#else
  return beside.string();
#endif
}

scihost::Plugin* Load(scihost::Build build, std::string* error) {
  static bool hostReady = false;
  static std::unique_ptr<scihost::Plugin> loaded[2];
  auto& slot = loaded[build == scihost::Build::Windows ? 1 : 0];
  if (slot) return slot.get();
  // The flag is set only after the promotion works, so a failed one is tried again by the next
  // Load. Once it is set, loading the second build leaves the stack size alone, even if a caller
  // has changed it since.
  if (!hostReady) {
    if (!PromoteHost(error)) return nullptr;
    scihost::SetStackBytes(DefaultStackBytes());
    hostReady = true;
  }
  // A failed open leaves the slot null, so the next call tries again.
  slot = scihost::Plugin::Open(Path(build), build, error);
  return slot.get();
}

}  // namespace pk::builds
