// What the gateway's two halves share: the builds as this process loaded
// them, the arrays kept in the host, Scilab text as UTF-8, and the passage
// of a call's results into Scilab values. sci_phytokern.cpp holds the
// functions on arrays, sci_plant.cpp those on plants.
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host_variables.h"
#include "sci_host.h"

extern "C" {
#include "api_scilab.h"
}

namespace pk::scilab::gateway {

/// Scilab's wide strings (UTF-32 here) as UTF-8 and back; what is not a
/// character becomes U+FFFD.
std::string ToUtf8(const wchar_t* s);
std::wstring FromUtf8(std::string_view s);

/// Reports an error to Scilab, with the trailing newline it expects.
int Fail(int code, const std::string& message);

/// The build, loaded (once per process) and bound to the host stand-in; null
/// with "<fname>: the plug-in is not loaded: <why>" when it cannot be.
scihost::Plugin* PluginOf(scihost::Build build, const std::string& fname, std::string* error);

/// The arrays kept in the host.
HostVariables& Variables();

/// A Scilab value of a view: text as a string, reals with the view's
/// dimensions ([] when empty).
scilabVar NewValue(scilabEnv env, const scihost::VarView& r);
/// A single string, or nullopt.
std::optional<std::string> SingleString(scilabEnv env, scilabVar v);
/// A string vector (or []) as strings, or nullopt.
std::optional<std::vector<std::string>> Strings(scilabEnv env, scilabVar v);

/// Calls f of the build with args; result k comes back as a handle when it
/// stays in the host (named in keep, or an argument passed by handle), as a
/// value otherwise. A call with no output variable still runs in full and
/// fills ans. fname is the name the user called, for the gateway's own
/// messages; a failed call changes nothing.
int CallToScilab(scilabEnv env, scihost::Build build, const scihost::FunctionEntry& f,
                 std::span<const CallArg> args, std::span<const std::string> keep, int nout,
                 scilabVar* out, const std::string& fname);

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

/// The gateways of sci_plant.cpp, registered with the others.
int PlantDefaults(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int CheckPlant(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int PlantLoad(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int PlantSave(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int PlantCycles(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int PlantTopo(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int Simulate(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int Grow(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int PlantMisfit(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int ObservationsTable(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int PlantGet(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);
int PlantSet(scilabEnv, int, scilabVar*, int, scilabOpt, int, scilabVar*);

/// Frees the topologies pk_plant_misfit keeps in the host's workspace.
void DropKeptTopologies();
/// Whether a workspace variable belongs to a kept topology (pk_var_names
/// lists the script's own variables only).
bool InKeptTopology(std::string_view name);

}  // namespace pk::scilab::gateway
