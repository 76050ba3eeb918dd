// The toolbox's gateway: Scilab 6 functions that run the phytokern plug-in
// through the host stand-in. Each call copies the Scilab arguments onto the
// host's legacy stack, lets the unchanged plug-in run there, and copies the
// variables named by its result slots into new Scilab values; the caller's
// own values are only read. Large arrays can instead stay in the host between
// calls as named variables (host_variables.h), which a script holds through a
// handle, a tlist of type "pkvar" carrying the variable's name.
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
#include "host_variables.h"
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
pk::scilab::HostVariables g_variables;
/// The build whose functions a loader registered last.
std::optional<Build> g_current;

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
    g_host = pk::scilab::PromoteToGlobal(reinterpret_cast<void*>(&scihost::MaxStackBytes), error);
    if (!g_host) return false;
    scihost::SetStackBytes(scihost::MaxStackBytes());
  }
  std::vector<scihost::ImportBinding> bindings;
  for (std::string_view name : pk::scilab::HostNames()) {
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

scilabVar NewValue(scilabEnv env, const scihost::VarView& r) {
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

/// A single string, or nullopt.
std::optional<std::string> SingleString(scilabEnv env, scilabVar v) {
  if (!scilab_isString(env, v) || !scilab_isScalar(env, v)) return std::nullopt;
  wchar_t* s = nullptr;
  scilab_getString(env, v, &s);
  return Narrow(s);
}

/// The variable name a "pkvar" handle carries, or nullopt for anything else.
std::optional<std::string> HandleName(scilabEnv env, scilabVar v) {
  if (!scilab_isTList(env, v) && !scilab_isMList(env, v)) return std::nullopt;
  scilabVar type = scilab_getListItem(env, v, 0);
  if (!type || !scilab_isString(env, type)) return std::nullopt;
  wchar_t** names = nullptr;
  if (scilab_getStringArray(env, type, &names) != STATUS_OK || !names ||
      scilab_getSize(env, type) < 2 || std::wcscmp(names[0], L"pkvar") != 0)
    return std::nullopt;
  scilabVar name = scilab_getListItem(env, v, 1);
  if (!name) return std::nullopt;
  return SingleString(env, name);
}

/// A new handle on the kept variable `name`: tlist(["pkvar", "name"], name).
scilabVar NewHandle(scilabEnv env, const std::string& name) {
  scilabVar t = scilab_createTList(env, L"pkvar");
  if (!t) return nullptr;
  if (scilab_setTListField(env, t, L"name", scilab_createString(env, Widen(name).c_str())) !=
      STATUS_OK)
    return nullptr;
  return t;
}

/// Scilab arguments in[first..nin) as call arguments: real matrices and
/// hypermatrices are viewed in place, a single string passes as text, a
/// "pkvar" handle names a kept variable.
bool ReadArgs(scilabEnv env, const std::string& fname, int nin, scilabVar* in, int first,
              std::vector<pk::scilab::CallArg>* args, std::vector<std::string>* texts,
              std::string* error) {
  const auto count = static_cast<std::size_t>(nin > first ? nin - first : 0);
  args->assign(count, {});
  texts->assign(count, {});
  for (std::size_t k = 0; k < count; ++k) {
    scilabVar v = in[first + static_cast<int>(k)];
    pk::scilab::CallArg& a = (*args)[k];
    if (auto name = HandleName(env, v)) {
      a.variable = *name;
      continue;
    }
    if (auto text = SingleString(env, v)) {
      (*texts)[k] = *text;
      a.view.kind = scihost::Value::Kind::Text;
      a.view.text = (*texts)[k];
      continue;
    }
    if (!scilab_isDouble(env, v) || scilab_isComplex(env, v)) {
      *error = fname + ": Wrong type for input argument #" + std::to_string(k + 1) +
               ": A real matrix expected.";
      return false;
    }
    int* given = nullptr;
    const int n = scilab_getDimArray(env, v, &given);
    double* data = nullptr;
    scilab_getDoubleArray(env, v, &data);
    const auto size = static_cast<std::size_t>(scilab_getSize(env, v));
    a.view.kind = scihost::Value::Kind::Real;
    a.view.dims = {given, given ? static_cast<std::size_t>(n) : 0};
    a.view.data = {data, data ? size : 0};
  }
  return true;
}

bool Loaded(Build build, const std::string& fname, std::string* error) {
  LoadedBuild& b = Slot(build);
  if (!b.plugin && b.error.empty()) {
    std::string why;
    if (!Load(build, &why)) b.error = why.empty() ? "unknown failure" : why;
  }
  if (!b.plugin) *error = fname + ": the plug-in is not loaded: " + b.error;
  return b.plugin != nullptr;
}

/// Calls f of the build with the Scilab arguments in[first..nin); results
/// named in keep (or written back to an argument passed by handle) come back
/// as handles.
int Bridge(scilabEnv env, Build build, const scihost::FunctionEntry& f, int nin,
           scilabVar* in, int first, std::span<const std::string> keep, int nopt, int nout,
           scilabVar* out) {
  const std::string fname(f.name);
  std::string error;
  if (!Loaded(build, fname, &error)) return Fail(999, error);
  if (nopt > 0) return Fail(999, fname + ": named arguments are not accepted.");

  std::vector<pk::scilab::CallArg> args;
  std::vector<std::string> texts;
  if (!ReadArgs(env, fname, nin, in, first, &args, &texts, &error)) return Fail(999, error);

  // A call without an output variable still runs in full; its first result
  // becomes ans.
  const int resultCount = nout == 0 ? f.results : nout;
  const int filled = nout == 0 ? 1 : nout;
  bool created = true;
  const auto outcome = g_variables.Call(
      *Slot(build).plugin, f, args, resultCount, keep,
      [&](int k, const scihost::VarView& r) {
        if (k >= filled || !created) return;
        out[k] = NewValue(env, r);
        created = out[k] != nullptr;
      });
  if (!outcome.status.ok)
    return Fail(outcome.status.errorCode ? outcome.status.errorCode : 999,
                outcome.status.message);
  for (int k = 0; k < filled && k < static_cast<int>(outcome.kept.size()); ++k) {
    const std::string& name = outcome.kept[static_cast<std::size_t>(k)];
    if (name.empty()) continue;
    out[k] = NewHandle(env, name);
    created = created && out[k] != nullptr;
  }
  if (!created) return Fail(999, fname + ": cannot create the results in Scilab.");
  return STATUS_OK;
}

/// Runs body, turning any escaping exception into a Scilab error of fname.
template <typename Body>
int Guarded(const char* fname, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    return Fail(999, std::string(fname) + ": " + e.what());
  } catch (...) {
    return Fail(999, std::string(fname) + ": unexpected failure in the bridge");
  }
}

template <Build B, std::size_t I>
int Gateway(scilabEnv env, int nin, scilabVar* in, int nopt, scilabOpt, int nout,
            scilabVar* out) {
  const auto& f = scihost::FunctionTable(B)[I];
  return Guarded(f.name.data(),
                 [&]() -> int { return Bridge(env, B, f, nin, in, 0, {}, nopt, nout, out); });
}

constexpr std::array<GW_C_FUNC, 3> kLinuxGateways{
    &Gateway<Build::Linux, 0>, &Gateway<Build::Linux, 1>, &Gateway<Build::Linux, 2>};
constexpr std::array<GW_C_FUNC, 4> kWindowsGateways{
    &Gateway<Build::Windows, 0>, &Gateway<Build::Windows, 1>, &Gateway<Build::Windows, 2>,
    &Gateway<Build::Windows, 3>};

/// A string vector as strings, or nullopt when v is not one.
std::optional<std::vector<std::string>> Strings(scilabEnv env, scilabVar v) {
  if (scilab_isDouble(env, v) && scilab_getSize(env, v) == 0) return std::vector<std::string>{};
  if (!scilab_isString(env, v)) return std::nullopt;
  wchar_t** s = nullptr;
  if (scilab_getStringArray(env, v, &s) != STATUS_OK) return std::nullopt;
  std::vector<std::string> out;
  for (int k = 0; k < scilab_getSize(env, v); ++k) out.push_back(Narrow(s[k]));
  return out;
}

/// pk_call(fname, keep, a1, ..., an): fname of the build loaded now; result k
/// stays in the host under keep(k) when that is not "".
int Call(scilabEnv env, int nin, scilabVar* in, int nopt, scilabOpt, int nout, scilabVar* out) {
  return Guarded("pk_call", [&]() -> int {
    if (nin < 2) return Fail(999, "pk_call: a function name and the names to keep expected.");
    const auto fname = SingleString(env, in[0]);
    if (!fname) return Fail(999, "pk_call: Wrong type for input argument #1: A function name expected.");
    const auto keep = Strings(env, in[1]);
    if (!keep) return Fail(999, "pk_call: Wrong type for input argument #2: A vector of names expected.");
    if (!g_current) return Fail(999, "pk_call: no build is loaded; run loader.sce first.");
    for (const auto& f : scihost::FunctionTable(*g_current))
      if (f.name == *fname) {
        if (static_cast<int>(keep->size()) > f.results)
          return Fail(999, "pk_call: " + *fname + " has " + std::to_string(f.results) +
                               " results; " + std::to_string(keep->size()) + " names given.");
        return Bridge(env, *g_current, f, nin, in, 2, *keep, nopt, nout, out);
      }
    return Fail(999, "pk_call: the loaded build has no function " + *fname + ".");
  });
}

/// pk_var_put(name, value [, rank]) keeps a copy of value in the host and
/// returns its handle.
int VarPut(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_put", [&]() -> int {
    if (nin < 2 || nin > 3) return Fail(999, "pk_var_put: a name, a value and an optional rank expected.");
    const auto name = SingleString(env, in[0]);
    if (!name || name->empty())
      return Fail(999, "pk_var_put: Wrong type for input argument #1: A non-empty name expected.");
    double rank = 0;
    if (nin == 3 && (!scilab_isDouble(env, in[2]) || !scilab_isScalar(env, in[2]) ||
                     scilab_getDouble(env, in[2], &rank) != STATUS_OK || !(rank >= 0) ||
                     rank > 7 || rank != std::floor(rank)))
      return Fail(999, "pk_var_put: Wrong value for input argument #3: A rank from 0 to 7 expected.");
    std::vector<pk::scilab::CallArg> args;
    std::vector<std::string> texts;
    std::string error;
    if (!ReadArgs(env, "pk_var_put", 2, in, 1, &args, &texts, &error)) return Fail(999, error);
    scihost::ArgView view = args[0].view;
    if (!args[0].variable.empty()) {
      const auto v = g_variables.Find(args[0].variable);
      if (!v) return Fail(999, "pk_var_put: no host variable named \"" + args[0].variable + "\".");
      const scihost::Value copy = v->Copy();
      if (!g_variables.Put(*name, scihost::ArgView::Of(copy), static_cast<int>(rank), &error))
        return Fail(999, "pk_var_put: " + error + ".");
    } else if (!g_variables.Put(*name, view, static_cast<int>(rank), &error)) {
      return Fail(999, "pk_var_put: " + error + ".");
    }
    out[0] = NewHandle(env, *name);
    return out[0] ? STATUS_OK : Fail(999, "pk_var_put: cannot create the handle.");
  });
}

/// The kept variable named by in[0] (a handle or a name), or null with a
/// message.
std::optional<scihost::VarView> Variable(scilabEnv env, scilabVar v, const char* fname,
                                            std::string* error) {
  auto name = HandleName(env, v);
  if (!name) name = SingleString(env, v);
  if (!name) {
    *error = std::string(fname) + ": Wrong type for input argument #1: A pkvar handle or a name expected.";
    return std::nullopt;
  }
  auto value = g_variables.Find(*name);
  if (!value) *error = std::string(fname) + ": no host variable named \"" + *name + "\".";
  return value;
}

/// pk_var_get(handle) copies a kept variable into a Scilab value.
int VarGet(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_get", [&]() -> int {
    if (nin != 1) return Fail(999, "pk_var_get: one handle expected.");
    std::string error;
    const auto v = Variable(env, in[0], "pk_var_get", &error);
    if (!v) return Fail(999, error);
    out[0] = NewValue(env, *v);
    return out[0] ? STATUS_OK : Fail(999, "pk_var_get: cannot create the value.");
  });
}

/// pk_var_size(handle): the dimensions of a kept variable.
int VarSize(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_size", [&]() -> int {
    if (nin != 1) return Fail(999, "pk_var_size: one handle expected.");
    std::string error;
    const auto v = Variable(env, in[0], "pk_var_size", &error);
    if (!v) return Fail(999, error);
    out[0] = scilab_createDoubleMatrix2d(env, 1, static_cast<int>(v->dims.size()), 0);
    double* d = nullptr;
    scilab_getDoubleArray(env, out[0], &d);
    for (std::size_t k = 0; k < v->dims.size(); ++k) d[k] = v->dims[k];
    return STATUS_OK;
  });
}

/// pk_var_free(h1, ...) removes kept variables (handles or names);
/// pk_var_free() removes them all.
int VarFree(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar*) {
  return Guarded("pk_var_free", [&]() -> int {
    if (nin == 0) g_variables.Clear();
    for (int k = 0; k < nin; ++k) {
      if (auto name = HandleName(env, in[k])) {
        g_variables.Remove(*name);
      } else if (auto names = Strings(env, in[k])) {
        for (const auto& n : *names) g_variables.Remove(n);
      } else {
        return Fail(999, "pk_var_free: Wrong type for input argument #" + std::to_string(k + 1) +
                             ": A pkvar handle or names expected.");
      }
    }
    return STATUS_OK;
  });
}

/// A column of strings.
scilabVar NewColumn(scilabEnv env, const std::vector<std::string>& strings) {
  scilabVar v = scilab_createStringMatrix2d(env, static_cast<int>(strings.size()), 1);
  if (!v) return nullptr;
  std::vector<std::wstring> wide;
  for (const auto& s : strings) wide.push_back(Widen(s));
  std::vector<const wchar_t*> ptrs;
  for (const auto& w : wide) ptrs.push_back(w.c_str());
  return scilab_setStringArray(env, v, ptrs.data()) == STATUS_OK ? v : nullptr;
}

/// pk_var_names(): the names of the kept variables, as a column.
int VarNames(scilabEnv env, int nin, scilabVar*, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_names", [&]() -> int {
    if (nin != 0) return Fail(999, "pk_var_names: no argument expected.");
    const auto names = g_variables.Names();
    if (names.empty()) {
      out[0] = scilab_createDoubleMatrix2d(env, 0, 0, 0);
      return STATUS_OK;
    }
    out[0] = NewColumn(env, names);
    return out[0] ? STATUS_OK : Fail(999, "pk_var_names: cannot create the names.");
  });
}

/// phytokern_loaded(): "linux" or "windows", the build whose functions were
/// registered last, or "" before any; a second result gives its library.
int LoadedBuildName(scilabEnv env, int nin, scilabVar*, int, scilabOpt, int nout, scilabVar* out) {
  return Guarded("phytokern_loaded", [&]() -> int {
    if (nin != 0) return Fail(999, "phytokern_loaded: no argument expected.");
    std::string name, path;
    if (g_current) {
      name = *g_current == Build::Windows ? "windows" : "linux";
      path = ThisDirectory() + "/" + LibraryFile(*g_current);
    }
    out[0] = scilab_createString(env, Widen(name).c_str());
    if (nout > 1) out[1] = scilab_createString(env, Widen(path).c_str());
    return STATUS_OK;
  });
}

/// phytokern_functions(build): the host-visible names of "linux" or
/// "windows", in table order, from the host's own table.
int FunctionList(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("phytokern_functions", [&]() -> int {
    const auto which = nin == 1 ? SingleString(env, in[0]) : std::nullopt;
    if (!which || (*which != "linux" && *which != "windows"))
      return Fail(999, "phytokern_functions: \"linux\" or \"windows\" expected.");
    const auto& names = scihost::FunctionNames(*which == "windows" ? Build::Windows : Build::Linux);
    out[0] = NewColumn(env, names);
    return out[0] ? STATUS_OK : Fail(999, "phytokern_functions: cannot create the names.");
  });
}

/// phytokern_unload(): frees every kept variable and unloads both plug-in
/// builds; the next call of a function loads its build again.
int Unload(scilabEnv, int nin, scilabVar*, int, scilabOpt, int, scilabVar*) {
  return Guarded("phytokern_unload", [&]() -> int {
    if (nin != 0) return Fail(999, "phytokern_unload: no argument expected.");
    g_variables.Clear();
    for (LoadedBuild& b : g_builds) {
      if (b.handle) dlclose(b.handle);
      b = LoadedBuild{};
    }
    g_current.reset();
    return STATUS_OK;
  });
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

struct ToolboxFunction {
  const wchar_t* name;
  GW_C_FUNC gateway;
};

int StackSize(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out);

/// The toolbox's own functions, registered with either build's.
constexpr std::array<ToolboxFunction, 11> kToolboxFunctions{{
    {L"pk_call", &Call},
    {L"pk_var_put", &VarPut},
    {L"pk_var_get", &VarGet},
    {L"pk_var_size", &VarSize},
    {L"pk_var_free", &VarFree},
    {L"pk_var_names", &VarNames},
    {L"phytokern_loaded", &LoadedBuildName},
    {L"phytokern_functions", &FunctionList},
    {L"phytokern_unload", &Unload},
    {L"phytokern_fixclock", &FixClock},
    {L"phytokern_stacksize", &StackSize},
}};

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
    g_current = build;
    const auto functions = scihost::FunctionTable(build);
    for (std::size_t i = 0; i < functions.size(); ++i) {
      const std::wstring name = Widen(functions[i].name);
      if (!fname || std::wcscmp(name.c_str(), fname) == 0)
        addCFunction(name.c_str(), gateways[i], L"phytokern");
    }
    for (const ToolboxFunction& t : kToolboxFunctions) {
      if (!fname || std::wcscmp(t.name, fname) == 0) addCFunction(t.name, t.gateway, L"phytokern");
    }
    return 0;
  } catch (...) {
    return 1;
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

/// phytokern_functions under a C name, for the gateway table builder.sce
/// hands to tbx_build_gateway (which needs one); the loaders register every
/// function through the two entries below.
extern "C" __attribute__((visibility("default"))) int sci_phytokern_functions(
    scilabEnv env, int nin, scilabVar* in, int nopt, scilabOpt opt, int nout, scilabVar* out) {
  return FunctionList(env, nin, in, nopt, opt, nout, out);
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
