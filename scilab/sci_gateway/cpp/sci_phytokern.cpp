// The toolbox's gateway: Scilab 6 functions that run both builds of the
// phytokern plug-in through the host stand-in, in one session. Each call copies the Scilab arguments onto the
// host's legacy stack, lets the unchanged plug-in run there, and copies the
// variables named by its result slots into new Scilab values; the caller's
// own values are only read. Large arrays can instead stay in the host between
// calls as named variables (host_variables.h), which a script holds through a
// handle, a tlist of type "pkvar" carrying the variable's name.

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge_table.h"
#include "builds.h"
#include "gateway.h"
#include "host_variables.h"
#include "sci_host.h"

extern "C" {
#include "api_scilab.h"
#include "Scierror.h"
#include "sciprint.h"
#include "c_gateway_prototype.h"
#include "addfunction.h"
}

namespace pk::scilab::gateway {

using scihost::Build;

namespace {

/// One plug-in build as this process uses it: loaded by the client (once),
/// then bound to the host stand-in.
struct BoundBuild {
  scihost::Plugin* plugin = nullptr;
  bool tried = false;
  std::string error;       ///< why it is not loaded
};

std::array<BoundBuild, 2> g_builds;
std::optional<std::int64_t> g_fixedClock;
HostVariables g_variables;

BoundBuild& Slot(Build build) { return g_builds[build == Build::Windows ? 1 : 0]; }

/// Gives the build the clock the tests fixed, or the real one.
bool ApplyClock(BoundBuild& b, std::string* error) {
  if (!g_fixedClock) {
    b.plugin->ReleaseClock();
    return true;
  }
  return b.plugin->FixClock(*g_fixedClock, error);
}

/// Loads a build through the client and binds its references to the host
/// stand-in: Scilab defines sci_gateway and Scierror itself, and its own
/// definitions come first in symbol lookup.
bool Load(Build build, std::string* error) {
  BoundBuild& b = Slot(build);
  scihost::Plugin* plugin = pk::builds::Load(build, error);
  if (!plugin || !plugin->BindHostNames(error)) return false;
  b.plugin = plugin;
  return ApplyClock(b, error);
}

/// Loads the build on first use; false with its message afterwards too.
bool Ensure(Build build, std::string* error) {
  BoundBuild& b = Slot(build);
  if (!b.tried) {
    b.tried = true;
    std::string why;
    if (!Load(build, &why)) b.error = why.empty() ? "unknown failure" : why;
  }
  if (!b.plugin) *error = b.error;
  return b.plugin != nullptr;
}

}  // namespace

scihost::Plugin* PluginOf(Build build, const std::string& fname, std::string* error) {
  std::string why;
  if (Ensure(build, &why)) return Slot(build).plugin;
  *error = fname + ": the plug-in is not loaded: " + why;
  return nullptr;
}

HostVariables& Variables() { return g_variables; }

std::string ToUtf8(const wchar_t* s) {
  std::string out;
  for (; s && *s; ++s) {
    auto c = static_cast<std::uint32_t>(*s);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring FromUtf8(std::string_view s) {
  std::wstring out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
    std::uint32_t c = extra <= 0 ? b : b & (0x3Fu >> extra);
    for (int k = 1; ok && k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (n & 0xC0) == 0x80;
      c = (c << 6) | (n & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

int Fail(int code, const std::string& message) {
  Scierror(code, "%s\n", message.c_str());
  return STATUS_ERROR;
}

scilabVar NewValue(scilabEnv env, const scihost::VarView& r) {
  if (r.kind == scihost::Value::Kind::Text)
    return scilab_createString(env, FromUtf8(r.text).c_str());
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

std::optional<std::string> SingleString(scilabEnv env, scilabVar v) {
  if (!scilab_isString(env, v) || !scilab_isScalar(env, v)) return std::nullopt;
  wchar_t* s = nullptr;
  scilab_getString(env, v, &s);
  return ToUtf8(s);
}

std::optional<std::vector<std::string>> Strings(scilabEnv env, scilabVar v) {
  if (scilab_isDouble(env, v) && scilab_getSize(env, v) == 0) return std::vector<std::string>{};
  if (!scilab_isString(env, v)) return std::nullopt;
  wchar_t** s = nullptr;
  if (scilab_getStringArray(env, v, &s) != STATUS_OK) return std::nullopt;
  std::vector<std::string> out;
  for (int k = 0; k < scilab_getSize(env, v); ++k) out.push_back(ToUtf8(s[k]));
  return out;
}

namespace {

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
  if (scilab_setTListField(env, t, L"name", scilab_createString(env, FromUtf8(name).c_str())) !=
      STATUS_OK)
    return nullptr;
  return t;
}

/// Scilab arguments in[first..nin) as call arguments: real matrices and
/// hypermatrices are viewed in place, a single string passes as text, a
/// "pkvar" handle names a kept variable.
bool ReadArgs(scilabEnv env, const std::string& fname, int nin, scilabVar* in, int first,
              std::vector<CallArg>* args, std::vector<std::string>* texts, std::string* error) {
  const auto count = static_cast<std::size_t>(nin > first ? nin - first : 0);
  args->assign(count, {});
  texts->assign(count, {});
  for (std::size_t k = 0; k < count; ++k) {
    scilabVar v = in[first + static_cast<int>(k)];
    CallArg& a = (*args)[k];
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

/// The name under which Scilab sees function f of a build: its own, but for
/// the Windows build's functions that the Linux build has too, which take
/// "_windows" (topo_windows, qorg_windows, sizorg_windows).
std::string ScilabName(Build build, const scihost::FunctionEntry& f) {
  if (build == Build::Windows)
    for (const auto& other : scihost::FunctionTable(Build::Linux))
      if (other.name == f.name) return std::string(f.name) + "_windows";
  return std::string(f.name);
}

/// The build and table row of a Scilab name, or nullptr.
const scihost::FunctionEntry* FindFunction(std::string_view name, Build* build) {
  for (Build b : {Build::Linux, Build::Windows})
    for (const auto& f : scihost::FunctionTable(b))
      if (ScilabName(b, f) == name) {
        *build = b;
        return &f;
      }
  return nullptr;
}

std::vector<std::string> ScilabNames() {
  std::vector<std::string> names;
  for (Build b : {Build::Linux, Build::Windows})
    for (const auto& f : scihost::FunctionTable(b)) names.push_back(ScilabName(b, f));
  return names;
}

}  // namespace

int CallToScilab(scilabEnv env, Build build, const scihost::FunctionEntry& f,
                 std::span<const CallArg> args, std::span<const std::string> keep, int nout,
                 scilabVar* out, const std::string& fname) {
  std::string error;
  scihost::Plugin* plugin = PluginOf(build, fname, &error);
  if (!plugin) return Fail(999, error);
  // A call without an output variable still runs in full; its first result
  // becomes ans.
  const int resultCount = nout == 0 ? f.results : nout;
  const int filled = nout == 0 ? 1 : nout;
  bool created = true;
  const auto outcome = g_variables.Call(*plugin, f, args, resultCount, keep,
                                        [&](int k, const scihost::VarView& r) {
                                          if (k >= filled || !created) return;
                                          out[k] = NewValue(env, r);
                                          created = out[k] != nullptr;
                                        });
  if (!outcome.status.ok) {
    // Under the name the user called: topo_windows for the Windows build's
    // "topo: ...", and pk_topo before the routine's own name.
    std::string message = outcome.status.message;
    const std::string own = std::string(f.name) + ": ";
    if (fname != ScilabName(build, f)) message = fname + ": " + message;
    else if (fname != f.name && message.compare(0, own.size(), own) == 0)
      message = fname + ": " + message.substr(own.size());
    return Fail(outcome.status.errorCode ? outcome.status.errorCode : 999, message);
  }
  for (int k = 0; k < filled && k < static_cast<int>(outcome.kept.size()); ++k) {
    const std::string& name = outcome.kept[static_cast<std::size_t>(k)];
    if (name.empty()) continue;
    out[k] = NewHandle(env, name);
    created = created && out[k] != nullptr;
  }
  if (!created) return Fail(999, fname + ": cannot create the results in Scilab.");
  return STATUS_OK;
}

namespace {

/// Calls f of the build with the Scilab arguments in[first..nin).
int Bridge(scilabEnv env, Build build, const scihost::FunctionEntry& f, int nin, scilabVar* in,
           int first, std::span<const std::string> keep, int nopt, int nout, scilabVar* out) {
  const std::string fname = ScilabName(build, f);
  if (nopt > 0) return Fail(999, fname + ": named arguments are not accepted.");
  std::vector<CallArg> args;
  std::vector<std::string> texts;
  std::string error;
  if (!ReadArgs(env, fname, nin, in, first, &args, &texts, &error)) return Fail(999, error);
  return CallToScilab(env, build, f, args, keep, nout, out, fname);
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

/// pk_call(fname, keep, a1, ..., an): the function of that Scilab name (its
/// build follows from it); result k stays in the host under keep(k) when
/// that is not "".
int Call(scilabEnv env, int nin, scilabVar* in, int nopt, scilabOpt, int nout, scilabVar* out) {
  return Guarded("pk_call", [&]() -> int {
    const auto fname = SingleString(env, in[0]);
    if (!fname) return Fail(999, "pk_call: Wrong type for input argument #1: A function name expected.");
    const auto keep = Strings(env, in[1]);
    if (!keep) return Fail(999, "pk_call: Wrong type for input argument #2: A vector of names expected.");
    Build build = Build::Linux;
    const scihost::FunctionEntry* f = FindFunction(*fname, &build);
    if (!f) {
      std::string known;
      for (const auto& n : ScilabNames()) known += (known.empty() ? "" : ", ") + n;
      return Fail(999, "pk_call: no function named " + *fname + "; the builds' functions are " +
                           known + ".");
    }
    if (static_cast<int>(keep->size()) > f->results)
      return Fail(999, "pk_call: " + *fname + " has " + std::to_string(f->results) + " results; " +
                           std::to_string(keep->size()) + " names given.");
    return Bridge(env, build, *f, nin, in, 2, *keep, nopt, nout, out);
  });
}

/// pk_var_put(name, value [, rank]) keeps a copy of value in the host and
/// returns its handle.
int VarPut(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_put", [&]() -> int {
    const auto name = SingleString(env, in[0]);
    if (!name || name->empty())
      return Fail(999, "pk_var_put: Wrong type for input argument #1: A non-empty name expected.");
    double rank = 0;
    if (nin == 3 && (!scilab_isDouble(env, in[2]) || !scilab_isScalar(env, in[2]) ||
                     scilab_getDouble(env, in[2], &rank) != STATUS_OK || !(rank >= 0) ||
                     rank > 7 || rank != std::floor(rank)))
      return Fail(999, "pk_var_put: Wrong value for input argument #3: A rank from 0 to 7 expected.");
    std::vector<CallArg> args;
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

/// The kept variable named by v (a handle or a name), or nullopt with a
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
int VarGet(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_get", [&]() -> int {
    std::string error;
    const auto v = Variable(env, in[0], "pk_var_get", &error);
    if (!v) return Fail(999, error);
    out[0] = NewValue(env, *v);
    return out[0] ? STATUS_OK : Fail(999, "pk_var_get: cannot create the value.");
  });
}

/// pk_var_size(handle): the dimensions of a kept variable.
int VarSize(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_size", [&]() -> int {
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
    if (nin == 0) {
      DropKeptTopologies();
      g_variables.Clear();
    }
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
  for (const auto& s : strings) wide.push_back(FromUtf8(s));
  std::vector<const wchar_t*> ptrs;
  for (const auto& w : wide) ptrs.push_back(w.c_str());
  return scilab_setStringArray(env, v, ptrs.data()) == STATUS_OK ? v : nullptr;
}

/// pk_var_names(): the names of the kept variables, as a column.
int VarNames(scilabEnv env, int, scilabVar*, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_var_names", [&]() -> int {
    std::vector<std::string> names;
    for (std::string& n : g_variables.Names())
      if (!InKeptTopology(n)) names.push_back(std::move(n));
    if (names.empty()) {
      out[0] = scilab_createDoubleMatrix2d(env, 0, 0, 0);
      return STATUS_OK;
    }
    out[0] = NewColumn(env, names);
    return out[0] ? STATUS_OK : Fail(999, "pk_var_names: cannot create the names.");
  });
}

/// [builds, libraries] = phytokern_loaded(): the builds this process has
/// loaded ("linux", "windows"), as a column, and their library files.
int LoadedBuildNames(scilabEnv env, int, scilabVar*, int, scilabOpt, int nout, scilabVar* out) {
  return Guarded("phytokern_loaded", [&]() -> int {
    std::vector<std::string> names, paths;
    for (Build b : {Build::Linux, Build::Windows})
      if (Slot(b).plugin) {
        names.push_back(pk::builds::Name(b));
        paths.push_back(pk::builds::Path(b));
      }
    out[0] = names.empty() ? scilab_createDoubleMatrix2d(env, 0, 0, 0) : NewColumn(env, names);
    if (nout > 1)
      out[1] = paths.empty() ? scilab_createDoubleMatrix2d(env, 0, 0, 0) : NewColumn(env, paths);
    return out[0] && (nout < 2 || out[1]) ? STATUS_OK
                                          : Fail(999, "phytokern_loaded: cannot create the names.");
  });
}

int ToolboxListing(scilabEnv env, int nout, scilabVar* out);

/// phytokern_functions(): the Scilab names of both builds' functions;
/// phytokern_functions(build): the host-visible names of "linux" or
/// "windows", in table order, from the host's own table;
/// [names, counts, usages] = phytokern_functions("toolbox"): the toolbox's
/// own functions and their signatures.
int FunctionList(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int nout, scilabVar* out) {
  return Guarded("phytokern_functions", [&]() -> int {
    std::vector<std::string> names;
    if (nin == 0) {
      names = ScilabNames();
    } else {
      const auto which = SingleString(env, in[0]);
      Build build = Build::Linux;
      if (which && *which == "toolbox") return ToolboxListing(env, nout, out);
      if (!which || !pk::builds::FromName(*which, &build))
        return Fail(999, "phytokern_functions: Wrong value for input argument #1: \"linux\", \"windows\" or \"toolbox\" expected.");
      names = scihost::FunctionNames(build);
    }
    // (Counts and usages are the toolbox listing's.)
    if (nout > 1) return Fail(78, "phytokern_functions: Wrong number of output arguments: 0 to 1 expected.");
    out[0] = NewColumn(env, names);
    return out[0] ? STATUS_OK : Fail(999, "phytokern_functions: cannot create the names.");
  });
}

/// phytokern_unload(): frees every kept variable and kept topology. The builds stay loaded
/// until the process ends.
int Unload(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*) {
  return Guarded("phytokern_unload", [&]() -> int {
    DropKeptTopologies();
    g_variables.Clear();
    return STATUS_OK;
  });
}

/// phytokern_fixclock(seconds) fixes the clock the plug-in seeds from;
/// phytokern_fixclock() lets it follow the real clock again.
int FixClock(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar*) {
  return Guarded("phytokern_fixclock", [&]() -> int {
    if (nin == 1 && (!scilab_isDouble(env, in[0]) || !scilab_isScalar(env, in[0])))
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
    for (BoundBuild& b : g_builds) {
      std::string error;
      if (b.plugin && !ApplyClock(b, &error)) return Fail(999, "phytokern_fixclock: " + error);
    }
    return STATUS_OK;
  });
}

/// phytokern_stacksize(bytes) sets the capacity of the host's variable stack;
/// phytokern_stacksize() gives it back.
int StackSize(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("phytokern_stacksize", [&]() -> int {
    if (nin == 1 && (!scilab_isDouble(env, in[0]) || !scilab_isScalar(env, in[0])))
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
  });
}

/// A count without a most: the function takes any number from its least.
constexpr int kAny = -1;

/// A toolbox function's signature: how many inputs and outputs a call may
/// have, checked before the function runs, and its usage.
struct ToolboxFunction {
  const wchar_t* name;
  GW_C_FUNC gateway;
  int inputsMin, inputsMax;    ///< inputsMax kAny: no most
  int outputsMin, outputsMax;  ///< outputs a call may assign (0: none)
  const char* usage;
};

/// The toolbox's own functions, registered with the builds'. None takes
/// named arguments.
constexpr std::array<ToolboxFunction, 23> kToolboxFunctions{{
    {L"pk_call", &Call, 2, kAny, 0, 8, "[r1, ...] = pk_call(fname, keep, a1, ...)"},
    {L"pk_var_put", &VarPut, 2, 3, 0, 1, "h = pk_var_put(name, value [, rank])"},
    {L"pk_var_get", &VarGet, 1, 1, 0, 1, "v = pk_var_get(h)"},
    {L"pk_var_size", &VarSize, 1, 1, 0, 1, "d = pk_var_size(h)"},
    {L"pk_var_free", &VarFree, 0, kAny, 0, 0, "pk_var_free(h1, ...)"},
    {L"pk_var_names", &VarNames, 0, 0, 0, 1, "names = pk_var_names()"},
    {L"pk_plant_defaults", &PlantDefaults, 0, 0, 0, 1, "p = pk_plant_defaults()"},
    {L"pk_check_plant", &CheckPlant, 1, 1, 0, 2, "[ok, message] = pk_check_plant(p)"},
    {L"pk_plant_load", &PlantLoad, 1, 1, 0, 1, "p = pk_plant_load(path)"},
    {L"pk_plant_save", &PlantSave, 2, 2, 0, 0, "pk_plant_save(p, path)"},
    {L"pk_plant_cycles", &PlantCycles, 2, 2, 0, 1, "p = pk_plant_cycles(p, N)"},
    {L"pk_topo", &PlantTopo, 1, 2, 0, 4, "[U, V, W, O] = pk_topo(p [, keep])"},
    {L"pk_simulate", &Simulate, 1, 2, 0, 1, "r = pk_simulate(p [, names])"},
    {L"pk_grow", &Grow, 2, 2, 0, 1, "g = pk_grow(p, dir)"},
    {L"pk_plant_misfit", &PlantMisfit, 2, 5, 0, 2,
     "x = pk_plant_misfit(p, paths) or [e, refusal] = pk_plant_misfit(p, paths, x, observations [, options])"},
    {L"pk_observations", &ObservationsTable, 1, 3, 0, 2, "[table, gaps] = pk_observations(observations [, p [, form]])"},
    {L"pk_plant_get", &PlantGet, 2, 2, 0, 1, "v = pk_plant_get(p, path)"},
    {L"pk_plant_set", &PlantSet, 3, 3, 0, 1, "p = pk_plant_set(p, path, v)"},
    {L"phytokern_loaded", &LoadedBuildNames, 0, 0, 0, 2, "[builds, libraries] = phytokern_loaded()"},
    {L"phytokern_functions", &FunctionList, 0, 1, 0, 3,
     "names = phytokern_functions([build]) or [names, counts, usages] = phytokern_functions(\"toolbox\")"},
    {L"phytokern_unload", &Unload, 0, 0, 0, 0, "phytokern_unload()"},
    {L"phytokern_fixclock", &FixClock, 0, 1, 0, 0, "phytokern_fixclock([seconds])"},
    {L"phytokern_stacksize", &StackSize, 0, 1, 0, 1, "bytes = phytokern_stacksize([bytes])"},
}};

/// Scilab's error code for a call whose counts do not fit the signature
/// (77 inputs, 78 outputs) with its message, in the forms Scilab's own
/// functions use; 0 when they fit.
int CountFault(const ToolboxFunction& t, int nin, int nout, std::string* message) {
  const std::string fname = ToUtf8(t.name);
  const auto range = [](int lo, int hi) {
    return lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
  };
  if (nin < t.inputsMin || (t.inputsMax != kAny && nin > t.inputsMax)) {
    *message = fname + ": Wrong number of input arguments: " +
               (t.inputsMax == kAny ? "at least " + std::to_string(t.inputsMin) : range(t.inputsMin, t.inputsMax)) +
               " expected.";
    return 77;
  }
  // A call that assigns nothing still counts one output (ans).
  if (nout < t.outputsMin || nout > std::max(t.outputsMax, 1)) {
    *message = fname + ": Wrong number of output arguments: " + range(t.outputsMin, t.outputsMax) + " expected.";
    return 78;
  }
  return 0;
}

/// Function I of the table behind the checks of its signature: a count
/// outside it would have the function read arguments that are not there,
/// or Scilab read results it never made.
template <std::size_t I>
int Checked(scilabEnv env, int nin, scilabVar* in, int nopt, scilabOpt opt, int nout, scilabVar* out) {
  constexpr const ToolboxFunction& t = kToolboxFunctions[I];
  return Guarded("phytokern", [&]() -> int {
    std::string message;
    if (const int code = CountFault(t, nin, nout, &message)) return Fail(code, message);
    if (nopt > 0) return Fail(999, ToUtf8(t.name) + ": named arguments are not accepted.");
    return t.gateway(env, nin, in, nopt, opt, nout, out);
  });
}

template <std::size_t... I>
constexpr std::array<GW_C_FUNC, sizeof...(I)> MakeChecked(std::index_sequence<I...>) {
  return {{&Checked<I>...}};
}
constexpr auto kCheckedGateways = MakeChecked(std::make_index_sequence<kToolboxFunctions.size()>());

/// The checked gateway of a toolbox function, or nullptr.
GW_C_FUNC CheckedGateway(const wchar_t* name) {
  for (std::size_t i = 0; i < kToolboxFunctions.size(); ++i)
    if (std::wcscmp(kToolboxFunctions[i].name, name) == 0) return kCheckedGateways[i];
  return nullptr;
}

/// The toolbox's functions in table order, with their counts as rows of
/// [inputs min, inputs max, outputs min, outputs max] (%inf: no most) and
/// their usages.
int ToolboxListing(scilabEnv env, int nout, scilabVar* out) {
  std::vector<std::string> names, usages;
  const int n = static_cast<int>(kToolboxFunctions.size());
  scilabVar counts = scilab_createDoubleMatrix2d(env, n, 4, 0);
  double* c = nullptr;
  if (!counts || scilab_getDoubleArray(env, counts, &c) != STATUS_OK)
    return Fail(999, "phytokern_functions: cannot create the counts.");
  for (int i = 0; i < n; ++i) {
    const ToolboxFunction& t = kToolboxFunctions[static_cast<std::size_t>(i)];
    names.push_back(ToUtf8(t.name));
    usages.push_back(t.usage);
    const int row[4] = {t.inputsMin, t.inputsMax, t.outputsMin, t.outputsMax};
    for (int k = 0; k < 4; ++k)
      c[i + n * k] = row[k] == kAny ? std::numeric_limits<double>::infinity() : row[k];
  }
  out[0] = NewColumn(env, names);
  if (nout > 1) out[1] = counts;
  if (nout > 2) out[2] = NewColumn(env, usages);
  return out[0] && (nout < 3 || out[2]) ? STATUS_OK : Fail(999, "phytokern_functions: cannot create the names.");
}

/// Loads both builds (once) and registers the function addinter asks for,
/// or all of them without a name. A build that cannot be loaded still has
/// its functions registered, so that every call says why.
int Register(const wchar_t* fname) noexcept {
  try {
    for (Build b : {Build::Linux, Build::Windows}) {
      const bool first = !Slot(b).tried;
      std::string error;
      if (!Ensure(b, &error) && first)
        sciprint("Warning: phytokern: the %s build: %s; its functions report this when called.\n",
                 pk::builds::Name(b), error.c_str());
    }
    for (Build b : {Build::Linux, Build::Windows}) {
      const auto functions = scihost::FunctionTable(b);
      const auto gateways = b == Build::Windows ? std::span<const GW_C_FUNC>(kWindowsGateways)
                                                : std::span<const GW_C_FUNC>(kLinuxGateways);
      for (std::size_t i = 0; i < functions.size() && i < gateways.size(); ++i) {
        const std::wstring name = FromUtf8(ScilabName(b, functions[i]));
        if (!fname || std::wcscmp(name.c_str(), fname) == 0)
          addCFunction(name.c_str(), gateways[i], L"phytokern");
      }
    }
    for (std::size_t i = 0; i < kToolboxFunctions.size(); ++i)
      if (!fname || std::wcscmp(kToolboxFunctions[i].name, fname) == 0)
        addCFunction(kToolboxFunctions[i].name, kCheckedGateways[i], L"phytokern");
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace
}  // namespace pk::scilab::gateway

/// phytokern_functions under a C name, for the gateway table builder.sce
/// hands to tbx_build_gateway (which needs one); the loader registers every
/// function through the entry below.
extern "C" __attribute__((visibility("default"))) int sci_phytokern_functions(
    scilabEnv env, int nin, scilabVar* in, int nopt, scilabOpt opt, int nout, scilabVar* out) {
  return pk::scilab::gateway::CheckedGateway(L"phytokern_functions")(env, nin, in, nopt, opt, nout, out);
}

/// Entry for addinter: both builds' functions (the Linux build's topo,
/// sizorg and qorg; the Windows build's topo_windows, qorg_windows,
/// sizorg_windows and PSO_fit) and the toolbox's own.
extern "C" __attribute__((visibility("default"))) int phytokern_gateway(wchar_t* fname) {
  return pk::scilab::gateway::Register(fname);
}

/// Entry for addinter in the toolbox's tests: phytokern_fixclock and
/// phytokern_stacksize alone.
extern "C" __attribute__((visibility("default"))) int phytokern_test_gateway(wchar_t* fname) {
  using pk::scilab::gateway::CheckedGateway;
  for (const wchar_t* name : {L"phytokern_fixclock", L"phytokern_stacksize"})
    if (!fname || std::wcscmp(fname, name) == 0) addCFunction(name, CheckedGateway(name), L"phytokern");
  return 0;
}
