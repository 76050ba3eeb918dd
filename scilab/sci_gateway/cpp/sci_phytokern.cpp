// The toolbox's gateway: Scilab 6 functions that run the phytokern plug-in
// through the host stand-in. Each call copies the Scilab arguments onto the
// host's legacy stack, lets the unchanged plug-in run there, and copies the
// variables named by its result slots into new Scilab values; the caller's
// own values are only read.
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_table.h"
#include "host_binding.h"
#include "imports.h"
#include "sci_host.h"

extern "C" {
#include "api_scilab.h"
#include "Scierror.h"
#include "sciprint.h"
#include "c_gateway_prototype.h"
#include "addfunction.h"
}

namespace {

using scihost::Build;

/// One plug-in build as loaded into this process.
struct LoadedBuild {
  std::unique_ptr<scihost::Plugin> plugin;
  void* handle = nullptr;  ///< our own reference to the plug-in library
  std::string error;       ///< why it is not loaded
};

std::array<LoadedBuild, 2> g_builds;
void* g_host = nullptr;
std::optional<std::int64_t> g_fixedClock;

LoadedBuild& Slot(Build build) { return g_builds[build == Build::Windows ? 1 : 0]; }

const char* LibraryFile(Build build) {
  return build == Build::Windows ? "libphytokern_win.so" : "libphytokern.so";
}

/// Gives the build the clock the tests fixed, or the real one.
bool ApplyClock(LoadedBuild& b, std::string* error) {
  if (!g_fixedClock) {
    b.plugin->ReleaseClock();
    return true;
  }
  return b.plugin->FixClock(*g_fixedClock, error);
}

std::string ThisDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ThisDirectory), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

/// Loads a build beside this library and binds it to the host stand-in.
bool Load(Build build, std::string* error) {
  LoadedBuild& b = Slot(build);
  if (b.plugin) return true;
  if (!g_host) {
    g_host = pkbridge::PromoteToGlobal(reinterpret_cast<void*>(&scihost::MaxStackBytes), error);
    if (!g_host) return false;
    scihost::SetStackBytes(scihost::MaxStackBytes());
  }
  std::vector<scihost::ImportBinding> bindings;
  for (std::string_view name : pkbridge::HostNames()) {
    void* address = dlsym(g_host, std::string(name).c_str());
    if (!address) {
      *error = "the host stand-in lacks " + std::string(name);
      return false;
    }
    bindings.push_back({name, address});
  }
  // The stand-in's own references to these names would reach Scilab's too.
  if (!scihost::BindImports(g_host, bindings, error)) return false;

  const std::string path = ThisDirectory() + "/" + LibraryFile(build);
  auto plugin = scihost::Plugin::Open(path, build, error);
  if (!plugin) return false;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    *error = "cannot inspect " + path;
    return false;
  }
  if (!scihost::BindImports(handle, bindings, error)) {
    dlclose(handle);
    return false;
  }
  b.plugin = std::move(plugin);
  b.handle = handle;
  return ApplyClock(b, error);
}

std::wstring Widen(std::string_view s) { return {s.begin(), s.end()}; }

std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 128 ? static_cast<char>(*s) : '?');
  return out;
}

/// Reports an error to Scilab, with the trailing newline it expects.
int Fail(int code, const std::string& message) {
  Scierror(code, "%s\n", message.c_str());
  return STATUS_ERROR;
}

scilabVar NewValue(scilabEnv env, const scihost::ResultView& r) {
  if (r.kind == scihost::Value::Kind::Text)
    return scilab_createString(env, Widen(r.text).c_str());
  std::vector<int> dims(r.dims.begin(), r.dims.end());
  while (dims.size() < 2) dims.push_back(1);
  scilabVar v = scilab_createDoubleMatrix(env, static_cast<int>(dims.size()), dims.data(), 0);
  if (!v) return nullptr;
  double* data = nullptr;
  if (!r.data.empty()) {
    if (scilab_getDoubleArray(env, v, &data) != STATUS_OK || !data) return nullptr;
    std::memcpy(data, r.data.data(), r.data.size() * sizeof(double));
  }
  return v;
}

int Bridge(scilabEnv env, Build build, const pkbridge::FunctionShape& f, int nin,
           scilabVar* in, int nopt, int nout, scilabVar* out) {
  const std::string fname(f.name);
  LoadedBuild& b = Slot(build);
  if (!b.plugin && b.error.empty()) {
    std::string error;
    if (!Load(build, &error)) b.error = error.empty() ? "unknown failure" : error;
  }
  if (!b.plugin) return Fail(999, fname + ": the plug-in is not loaded: " + b.error);
  if (nopt > 0) return Fail(999, fname + ": named arguments are not accepted.");

  std::vector<std::vector<int>> dims(static_cast<std::size_t>(nin));
  std::vector<std::string> texts(static_cast<std::size_t>(nin));
  std::vector<scihost::ArgView> args(static_cast<std::size_t>(nin));
  for (int i = 0; i < nin; ++i) {
    const auto k = static_cast<std::size_t>(i);
    scilabVar v = in[i];
    scihost::ArgView& a = args[k];
    if (scilab_isString(env, v) && scilab_isScalar(env, v)) {
      wchar_t* s = nullptr;
      scilab_getString(env, v, &s);
      texts[k] = Narrow(s);
      a.kind = scihost::Value::Kind::Text;
      a.text = texts[k];
      continue;
    }
    if (!scilab_isDouble(env, v) || scilab_isComplex(env, v))
      return Fail(999, fname + ": Wrong type for input argument #" + std::to_string(i + 1) +
                           ": A real matrix expected.");
    int* given = nullptr;
    const int n = scilab_getDimArray(env, v, &given);
    pkbridge::PassedDims(f, i, {given, given ? static_cast<std::size_t>(n) : 0}, &dims[k]);
    double* data = nullptr;
    scilab_getDoubleArray(env, v, &data);
    const auto count = static_cast<std::size_t>(scilab_getSize(env, v));
    a.kind = scihost::Value::Kind::Real;
    a.dims = dims[k];
    a.data = {data, data ? count : 0};
  }

  // A call without an output variable still runs in full; its first result
  // becomes ans.
  const int resultCount = nout == 0 ? f.results : nout;
  const int filled = nout == 0 ? 1 : nout;
  bool created = true;
  const auto status = b.plugin->CallViews(
      b.plugin->FunctionNumber(f.name), args, resultCount,
      [&](int k, const scihost::ResultView& r) {
        if (k >= filled || !created) return;
        out[k] = NewValue(env, r);
        created = out[k] != nullptr;
      });
  if (!status.ok) return Fail(status.errorCode ? status.errorCode : 999, status.message);
  if (!created) return Fail(999, fname + ": cannot create the results in Scilab.");
  return STATUS_OK;
}

int Guarded(scilabEnv env, Build build, const pkbridge::FunctionShape& f, int nin,
            scilabVar* in, int nopt, int nout, scilabVar* out) noexcept {
  try {
    return Bridge(env, build, f, nin, in, nopt, nout, out);
  } catch (const std::exception& e) {
    return Fail(999, std::string(f.name) + ": " + e.what());
  } catch (...) {
    return Fail(999, std::string(f.name) + ": unexpected failure in the bridge");
  }
}

template <Build B, std::size_t I>
int Gateway(scilabEnv env, int nin, scilabVar* in, int nopt, scilabOpt, int nout,
            scilabVar* out) {
  return Guarded(env, B, pkbridge::Functions(B)[I], nin, in, nopt, nout, out);
}

constexpr std::array<GW_C_FUNC, 3> kLinuxGateways{
    &Gateway<Build::Linux, 0>, &Gateway<Build::Linux, 1>, &Gateway<Build::Linux, 2>};
constexpr std::array<GW_C_FUNC, 4> kWindowsGateways{
    &Gateway<Build::Windows, 0>, &Gateway<Build::Windows, 1>, &Gateway<Build::Windows, 2>,
    &Gateway<Build::Windows, 3>};

/// Loads a build (once) and registers the function addinter asks for, or all
/// of the build's functions without a name. A build that cannot be loaded
/// still registers them, so that every call says why.
int Register(Build build, std::span<const GW_C_FUNC> gateways, const wchar_t* fname) noexcept {
  try {
    LoadedBuild& b = Slot(build);
    if (!b.plugin && b.error.empty()) {
      std::string error;
      if (!Load(build, &error)) {
        b.error = error.empty() ? "unknown failure" : error;
        sciprint("Warning: phytokern: %s; its functions report this when called.\n",
                 b.error.c_str());
      }
    }
    const auto functions = pkbridge::Functions(build);
    for (std::size_t i = 0; i < functions.size(); ++i) {
      const std::wstring name = Widen(functions[i].name);
      if (!fname || std::wcscmp(name.c_str(), fname) == 0)
        addCFunction(name.c_str(), gateways[i], L"phytokern");
    }
    return 0;
  } catch (...) {
    return 1;
  }
}

/// phytokern_fixclock(seconds) fixes the clock the plug-in seeds from;
/// phytokern_fixclock() lets it follow the real clock again.
int FixClock(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar*) {
  try {
    if (nin > 1 || (nin == 1 && (!scilab_isDouble(env, in[0]) || !scilab_isScalar(env, in[0]))))
      return Fail(999, "phytokern_fixclock: a number of seconds, or nothing, expected.");
    if (nin == 1) {
      double seconds = 0;
      scilab_getDouble(env, in[0], &seconds);
      // Whole seconds that a 64-bit clock holds (2^63 itself does not).
      if (!(seconds >= -9223372036854775808.0 && seconds < 9223372036854775808.0) ||
          seconds != std::trunc(seconds))
        return Fail(999, "phytokern_fixclock: a whole number of seconds, or nothing, expected.");
      g_fixedClock = static_cast<std::int64_t>(seconds);
    } else {
      g_fixedClock.reset();
    }
    for (LoadedBuild& b : g_builds) {
      std::string error;
      if (b.plugin && !ApplyClock(b, &error)) return Fail(999, "phytokern_fixclock: " + error);
    }
    return STATUS_OK;
  } catch (...) {
    return Fail(999, "phytokern_fixclock: unexpected failure in the bridge");
  }
}

/// phytokern_stacksize(bytes) sets the capacity of the host's variable stack;
/// phytokern_stacksize() gives it back.
int StackSize(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  try {
    if (nin > 1 || (nin == 1 && (!scilab_isDouble(env, in[0]) || !scilab_isScalar(env, in[0]))))
      return Fail(999, "phytokern_stacksize: a number of bytes, or nothing, expected.");
    if (nin == 1) {
      double bytes = 0;
      scilab_getDouble(env, in[0], &bytes);
      if (!(bytes >= 0) || bytes > static_cast<double>(scihost::MaxStackBytes()) ||
          !scihost::SetStackBytes(static_cast<std::size_t>(bytes)))
        return Fail(999, "phytokern_stacksize: the stack holds 0 to " +
                             std::to_string(scihost::MaxStackBytes()) + " bytes.");
    }
    out[0] = scilab_createDouble(env, static_cast<double>(scihost::StackBytes()));
    return STATUS_OK;
  } catch (...) {
    return Fail(999, "phytokern_stacksize: unexpected failure in the bridge");
  }
}

}  // namespace

/// The Linux build's functions under the names of the gateway table that
/// builder.sce hands to tbx_build_gateway; the plug-in loads on first use.
extern "C" __attribute__((visibility("default"))) int sci_topo_linux(scilabEnv env, int nin,
                                                            scilabVar* in, int nopt,
                                                            scilabOpt opt, int nout,
                                                            scilabVar* out) {
  return Gateway<Build::Linux, 0>(env, nin, in, nopt, opt, nout, out);
}
extern "C" __attribute__((visibility("default"))) int sci_sizorg_linux(scilabEnv env, int nin,
                                                            scilabVar* in, int nopt,
                                                            scilabOpt opt, int nout,
                                                            scilabVar* out) {
  return Gateway<Build::Linux, 1>(env, nin, in, nopt, opt, nout, out);
}
extern "C" __attribute__((visibility("default"))) int sci_qorg_linux(scilabEnv env, int nin,
                                                            scilabVar* in, int nopt,
                                                            scilabOpt opt, int nout,
                                                            scilabVar* out) {
  return Gateway<Build::Linux, 2>(env, nin, in, nopt, opt, nout, out);
}

/// Entry for addinter: the Linux build's topo, sizorg and qorg.
extern "C" __attribute__((visibility("default"))) int phytokern_linux_gateway(wchar_t* fname) {
  return Register(Build::Linux, kLinuxGateways, fname);
}

/// Entry for addinter: the Windows build's topo, qorg, sizorg and PSO_fit.
extern "C" __attribute__((visibility("default"))) int phytokern_windows_gateway(wchar_t* fname) {
  return Register(Build::Windows, kWindowsGateways, fname);
}

/// Entry for addinter in the toolbox's tests: phytokern_fixclock and
/// phytokern_stacksize.
extern "C" __attribute__((visibility("default"))) int phytokern_test_gateway(wchar_t* fname) {
  if (!fname || std::wcscmp(fname, L"phytokern_fixclock") == 0)
    addCFunction(L"phytokern_fixclock", &FixClock, L"phytokern");
  if (!fname || std::wcscmp(fname, L"phytokern_stacksize") == 0)
    addCFunction(L"phytokern_stacksize", &StackSize, L"phytokern");
  return 0;
}
