// The gateway's functions on plants: a plant is a flat Scilab struct with
// one field per parameter of the model client (pk::plant), and these
// functions hand it to the client, which reads, checks, lays out and
// simulates it; their messages are the client's.
//
// A field holds its parameter with the client's dimensions and index order
// (the nesting of the parameter file), so that p.Q(j, y, l) is topo.Q[j-1][y-1][l-1]:
// a number is a scalar, a vector a column, an array a matrix or
// hypermatrix. sizes.phi is p.phi_theta (topo.phi is p.phi).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "builds.h"
#include "function_table.h"
#include "gateway.h"
#include "grow.h"
#include "observations.h"
#include "plant.h"
#include "plant_files.h"
#include "simulation.h"

extern "C" {
#include "api_scilab.h"
}

namespace pk::scilab::gateway {

namespace {

using pk::plant::Array;
using pk::plant::Field;
using pk::plant::Param;
using pk::plant::Plant;
using scihost::Build;

/// The field of the plant struct that holds a parameter.
std::string FieldName(const Field& f) {
  return f.param == Param::phi_theta ? "phi_theta" : f.key;
}

std::vector<std::string> KnownFields() {
  std::vector<std::string> names{"build"};
  for (const Field& f : pk::plant::Fields()) names.push_back(FieldName(f));
  return names;
}

/// Offsets of a row-major array (last index fastest) in column-major order
/// (first index fastest), for the same dimensions.
std::vector<std::size_t> RowMajorOffsets(const std::vector<int>& dims) {
  std::size_t count = 1;
  for (int d : dims) count *= static_cast<std::size_t>(std::max(d, 0));
  std::vector<std::size_t> stride(dims.size(), 1);
  for (std::size_t d = dims.size(); d-- > 1;)
    stride[d - 1] = stride[d] * static_cast<std::size_t>(dims[d]);
  std::vector<std::size_t> offsets(count);
  std::vector<int> index(dims.size(), 0);
  for (std::size_t c = 0; c < count; ++c) {
    std::size_t r = 0;
    for (std::size_t d = 0; d < dims.size(); ++d) r += static_cast<std::size_t>(index[d]) * stride[d];
    offsets[c] = r;
    for (std::size_t d = 0; d < dims.size(); ++d) {
      if (++index[d] < dims[d]) break;
      index[d] = 0;
    }
  }
  return offsets;
}

/// A Scilab value as a parameter's values: the field's rank decides how a
/// scalar, a vector and trailing dimensions that Scilab dropped are read.
bool ReadArray(scilabEnv env, scilabVar v, const Field& f, const std::string& fname, Array* out,
               std::string* error) {
  if (!scilab_isDouble(env, v) || scilab_isComplex(env, v)) {
    *error = fname + ": p." + FieldName(f) + ": a real matrix expected.";
    return false;
  }
  int* given = nullptr;
  const int n = scilab_getDimArray(env, v, &given);
  std::vector<int> dims(given, given + (given ? n : 0));
  double* data = nullptr;
  scilab_getDoubleArray(env, v, &data);
  const auto count = static_cast<std::size_t>(scilab_getSize(env, v));
  const std::size_t rank = f.shape.size();
  if (count == 0) {
    *out = Array{};
    if (rank > 0) out->dims.assign(rank, 0);
    return true;
  }
  if (rank == 0 && count == 1) {
    *out = Array::Number(data[0]);
    return true;
  }
  if (rank == 1 && dims.size() == 2 && (dims[0] == 1 || dims[1] == 1)) {
    out->dims = {static_cast<int>(count)};
    out->data.assign(data, data + count);
    return true;
  }
  while (dims.size() < rank) dims.push_back(1);
  out->dims = dims;
  out->data.assign(count, 0.0);
  const auto offsets = RowMajorOffsets(dims);
  for (std::size_t c = 0; c < count; ++c) out->data[offsets[c]] = data[c];
  return true;
}

/// A parameter's values as a Scilab value: a scalar, a column, or an array
/// of the parameter's dimensions.
scilabVar NewArray(scilabEnv env, const Array& a, std::size_t rank) {
  std::vector<int> dims = a.dims;
  if (rank <= 1 || dims.size() <= 1) dims = {static_cast<int>(a.data.size()), 1};
  if (rank == 0 && a.data.size() == 1) dims = {1, 1};
  std::size_t count = 1;
  for (int d : dims) count *= static_cast<std::size_t>(std::max(d, 0));
  if (count != a.data.size()) dims = {static_cast<int>(a.data.size()), 1};
  scilabVar v = scilab_createDoubleMatrix(env, static_cast<int>(dims.size()), dims.data(), 0);
  if (!v || a.data.empty()) return v;
  double* data = nullptr;
  if (scilab_getDoubleArray(env, v, &data) != STATUS_OK || !data) return nullptr;
  if (dims.size() <= 2 && (dims[0] == 1 || dims[1] == 1)) {
    std::memcpy(data, a.data.data(), a.data.size() * sizeof(double));
  } else {
    const auto offsets = RowMajorOffsets(dims);
    for (std::size_t c = 0; c < a.data.size(); ++c) data[c] = a.data[offsets[c]];
  }
  return v;
}

/// The plant a struct holds, with every field present and of a real type
/// (the values are checked by pk::plant::Validate). fname names the caller.
bool ReadPlant(scilabEnv env, scilabVar v, int argument, const std::string& fname, Plant* plant,
               std::string* error) {
  // (Scilab 6.1 declares scilab_isStruct but does not export it.)
  wchar_t** names = nullptr;
  const int count = scilab_getType(env, v) == sci_struct && scilab_getSize(env, v) == 1
                        ? scilab_getFields(env, v, &names)
                        : 0;
  if (count <= 0 || !names) {
    *error = fname + ": Wrong type for input argument #" + std::to_string(argument) +
             ": A plant struct expected (see pk_plant_defaults).";
    return false;
  }
  std::vector<std::string> given;
  for (int k = 0; k < count; ++k) given.push_back(ToUtf8(names[k]));
  const std::vector<std::string> known = KnownFields();
  const std::vector<std::string_view> knownNames(known.begin(), known.end());
  for (const std::string& name : given) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    *error = fname + ": p." + name.substr(0, 64) + ": no such parameter";
    if (const auto nearest = pk::plant::NearestName(name, knownNames))
      *error += "; did you mean " + std::string(*nearest) + "?";
    else
      *error += ".";
    return false;
  }
  for (const std::string& name : known)
    if (std::find(given.begin(), given.end(), name) == given.end()) {
      *error = fname + ": p." + name + " is missing.";
      return false;
    }
  scilabVar build = scilab_getStructMatrix2dData(env, v, L"build", 0, 0);
  const auto buildName = build ? SingleString(env, build) : std::nullopt;
  if (!buildName || !pk::builds::FromName(*buildName, &plant->build)) {
    *error = fname + ": p.build: \"linux\" or \"windows\" expected.";
    return false;
  }
  for (const Field& f : pk::plant::Fields()) {
    const std::wstring name = FromUtf8(FieldName(f));
    scilabVar value = scilab_getStructMatrix2dData(env, v, name.c_str(), 0, 0);
    if (!value) {
      *error = fname + ": p." + FieldName(f) + " is missing.";
      return false;
    }
    if (!ReadArray(env, value, f, fname, &(*plant)[f.param], error)) return false;
  }
  return true;
}

/// The plant as a struct: build, then every parameter in the client's order.
scilabVar NewPlant(scilabEnv env, const Plant& plant) {
  scilabVar s = scilab_createStructMatrix2d(env, 1, 1);
  if (!s) return nullptr;
  const auto set = [&](const std::string& field, scilabVar value) {
    const std::wstring name = FromUtf8(field);
    return value && scilab_addField(env, s, name.c_str()) == STATUS_OK &&
           scilab_setStructMatrix2dData(env, s, name.c_str(), 0, 0, value) == STATUS_OK;
  };
  if (!set("build", scilab_createString(env, FromUtf8(pk::builds::Name(plant.build)).c_str())))
    return nullptr;
  for (const Field& f : pk::plant::Fields())
    if (!set(FieldName(f), NewArray(env, plant[f.param], f.shape.size()))) return nullptr;
  return s;
}

int Result(scilabVar* out, scilabVar value, const std::string& fname) {
  out[0] = value;
  return value ? STATUS_OK : Fail(999, fname + ": cannot create the result in Scilab.");
}

/// A path argument.
bool ReadPath(scilabEnv env, scilabVar v, int argument, const std::string& fname, std::string* path,
              std::string* error) {
  const auto s = SingleString(env, v);
  if (!s || s->empty()) {
    *error = fname + ": Wrong type for input argument #" + std::to_string(argument) +
             ": A file name expected.";
    return false;
  }
  *path = *s;
  return true;
}

/// The topologies later evaluations of pk_plant_misfit read; their
/// variables stay in the host's workspace. Never destroyed: at exit the host
/// may be gone before static objects are.
pk::sim::TopologyCache& Kept() {
  static auto* kept = new pk::sim::TopologyCache;
  return *kept;
}

/// Simulates a valid-or-not plant as an objective does: validated (without
/// topo's counts when a kept topology matches) and run on that topology when
/// reuse is set, which it keeps otherwise. False with the model's message
/// in refusal when the model refuses it, or with error when the plug-in
/// cannot be loaded.
bool SimulateForMisfit(const Plant& plant, bool reuse, const std::string& fname,
                       std::shared_ptr<pk::sim::Simulation>* out, std::string* refusal, std::string* error) {
  pk::sim::TopologyCache& kept = Kept();
  const std::shared_ptr<const pk::sim::Simulation> source = reuse ? kept.Find(plant) : nullptr;
  const std::size_t capacity = scihost::StackBytes();
  if (!(source ? pk::plant::ValidateLike(plant, source->plant(), refusal, capacity)
               : pk::plant::Validate(plant, refusal, capacity)))
    return false;
  scihost::Plugin* plugin = PluginOf(plant.build, fname, error);
  if (!plugin) return false;
  if (!kept.MakeRoom(plant, pk::sim::RoomNeeded(plant), source.get(), refusal)) return false;
  auto sim = std::make_shared<pk::sim::Simulation>(*plugin, plant);
  bool ok = source ? sim->Topology(*source, refusal) : sim->Topology(refusal);
  while (ok && sim->cycle() < plant.N()) ok = sim->Amounts(refusal) && sim->Sizes(refusal);
  if (!ok) return false;
  if (reuse && !source) kept.Keep(sim);
  *out = std::move(sim);
  return true;
}

const scihost::FunctionEntry* TopoOf(Build build) {
  for (const auto& f : scihost::FunctionTable(build))
    if (f.name == "topo") return &f;
  return nullptr;
}

}  // namespace

void DropKeptTopologies() { Kept().Clear(); }

bool InKeptTopology(std::string_view name) { return Kept().Holds(name); }

/// p = pk_plant_defaults(): the realistic plant shipped with the client.
int PlantDefaults(scilabEnv env, int, scilabVar*, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_plant_defaults", [&]() -> int {
    return Result(out, NewPlant(env, pk::plant::Realistic()), "pk_plant_defaults");
  });
}

/// ok = pk_check_plant(p) raises the client's message for a plant it
/// refuses; [ok, message] = pk_check_plant(p) returns it instead.
int CheckPlant(scilabEnv env, int, scilabVar* in, int, scilabOpt, int nout, scilabVar* out) {
  return Guarded("pk_check_plant", [&]() -> int {
    const std::string fname = "pk_check_plant";
    Plant plant;
    std::string error;
    bool ok = ReadPlant(env, in[0], 1, fname, &plant, &error);
    if (ok && !pk::plant::Validate(plant, &error, scihost::StackBytes())) {
      error = fname + ": " + error;
      ok = false;
    }
    if (!ok && nout < 2) return Fail(999, error);
    out[0] = scilab_createBoolean(env, ok ? 1 : 0);
    if (nout > 1) {
      const std::string message = ok ? "" : error;
      out[1] = scilab_createString(env, FromUtf8(message).c_str());
    }
    return STATUS_OK;
  });
}

/// p = pk_plant_load(path): a parameter file, read and checked.
int PlantLoad(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_plant_load", [&]() -> int {
    const std::string fname = "pk_plant_load";
    std::string path, error;
    if (!ReadPath(env, in[0], 1, fname, &path, &error)) return Fail(999, error);
    Plant plant;
    if (!pk::plant::Load(path, &plant, &error)) return Fail(999, fname + ": " + error);
    return Result(out, NewPlant(env, plant), fname);
  });
}

/// pk_plant_save(p, path) writes a plant that pk_check_plant accepts as a
/// parameter file, which pk_plant_load reads back bit for bit.
int PlantSave(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar*) {
  return Guarded("pk_plant_save", [&]() -> int {
    const std::string fname = "pk_plant_save";
    Plant plant;
    std::string path, error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);
    if (!ReadPath(env, in[1], 2, fname, &path, &error)) return Fail(999, error);
    if (!pk::plant::Validate(plant, &error)) return Fail(999, fname + ": " + error);
    if (!pk::plant::Save(plant, path, &error)) return Fail(999, fname + ": " + error);
    return STATUS_OK;
  });
}

/// p = pk_plant_cycles(p, N): the same plant for N cycles (the allocation
/// factors q cut, or extended with their last value).
int PlantCycles(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_plant_cycles", [&]() -> int {
    const std::string fname = "pk_plant_cycles";
    Plant plant;
    std::string error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);
    double N = 0;
    if (!scilab_isDouble(env, in[1]) || scilab_isComplex(env, in[1]) || !scilab_isScalar(env, in[1]) ||
        scilab_getDouble(env, in[1], &N) != STATUS_OK || !(N >= 1) ||
        N > pk::plant::kMaxCycles || N != static_cast<double>(static_cast<int>(N)))
      return Fail(999, fname + ": Wrong value for input argument #2: A whole number of cycles from 1 to " +
                           std::to_string(pk::plant::kMaxCycles) + " expected.");
    return Result(out, NewPlant(env, pk::plant::WithCycles(plant, static_cast<int>(N))), fname);
  });
}

/// [U, V, W, O] = pk_topo(p [, keep]): topo of the plant's build on its
/// parameters; results named in keep stay in the host (handles).
int PlantTopo(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int nout, scilabVar* out) {
  return Guarded("pk_topo", [&]() -> int {
    const std::string fname = "pk_topo";
    Plant plant;
    std::string error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);
    std::vector<std::string> keep;
    if (nin == 2) {
      const auto names = Strings(env, in[1]);
      if (!names || names->size() > 4)
        return Fail(999, fname + ": Wrong type for input argument #2: Up to 4 names to keep expected.");
      keep = *names;
    }
    if (!pk::plant::Validate(plant, &error)) return Fail(999, fname + ": " + error);
    const scihost::FunctionEntry* topo = TopoOf(plant.build);
    if (!topo) return Fail(999, fname + ": the build has no topo.");
    const std::vector<scihost::Value> values = pk::plant::TopoArgs(plant);
    std::vector<CallArg> args(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) args[k].view = scihost::ArgView::Of(values[k]);
    return CallToScilab(env, plant.build, *topo, args, keep, nout, out, fname);
  });
}

/// r = pk_simulate(p [, names]): the whole simulation of the plant on its
/// build; r holds the results named (by default those of qorg and sizorg;
/// "all" for every one) under the client's names.
int Simulate(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_simulate", [&]() -> int {
    const std::string fname = "pk_simulate";
    Plant plant;
    std::string error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);

    std::vector<std::string> wanted(std::begin(pk::sim::kStateResults), std::end(pk::sim::kStateResults));
    if (nin == 2) {
      const auto names = Strings(env, in[1]);
      if (!names)
        return Fail(999, fname + ": Wrong type for input argument #2: A vector of result names expected.");
      if (names->size() == 1 && names->front() == "all") {
        wanted.clear();
        for (const auto& r : pk::sim::kResults) wanted.push_back(r.name);
      } else {
        std::string known;
        for (const auto& r : pk::sim::kResults) known += (known.empty() ? "" : ", ") + std::string(r.name);
        for (const std::string& n : *names)
          if (!pk::sim::FindResult(n))
            return Fail(999, fname + ": Wrong value for input argument #2: no result named " +
                                 n.substr(0, 64) + "; the results are " + known + ", or \"all\".");
        wanted = *names;
      }
    }

    if (!pk::plant::Validate(plant, &error, scihost::StackBytes()))
      return Fail(999, fname + ": " + error);
    scihost::Plugin* plugin = PluginOf(plant.build, fname, &error);
    if (!plugin) return Fail(999, error);
    pk::sim::Simulation sim(*plugin, plant);
    if (!sim.RunAll(&error)) return Fail(999, fname + ": " + error);

    scilabVar r = scilab_createStructMatrix2d(env, 1, 1);
    if (!r) return Fail(999, fname + ": cannot create the result in Scilab.");
    const auto set = [&](const std::string& field, scilabVar value) {
      const std::wstring name = FromUtf8(field);
      return value && scilab_addField(env, r, name.c_str()) == STATUS_OK &&
             scilab_setStructMatrix2dData(env, r, name.c_str(), 0, 0, value) == STATUS_OK;
    };
    bool ok = set("build", scilab_createString(env, FromUtf8(pk::builds::Name(plant.build)).c_str()));
    scilabVar cycles = scilab_createDoubleMatrix2d(env, 1, plant.N(), 0);
    double* c = nullptr;
    if (cycles && scilab_getDoubleArray(env, cycles, &c) == STATUS_OK)
      for (int t = 0; t < plant.N(); ++t) c[t] = t + 1;
    ok = ok && set("cycles", cycles);
    for (const std::string& name : wanted)
      ok = ok && set(name, NewValue(env, sim.Result(name)));
    return Result(out, ok ? r : nullptr, fname);
  });
}

namespace {

/// p's values at the paths, checked (NaN for a path that names a whole
/// parameter: it is set, and every element takes the value).
bool ValuesAt(const Plant& plant, const std::vector<std::string>& paths, std::vector<double>* out,
              std::string* error) {
  out->assign(paths.size(), 0);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (pk::plant::Get(plant, paths[k], &(*out)[k], error)) continue;
    Plant scratch = plant;
    if (!pk::plant::Set(&scratch, paths[k], 0, error)) return false;
    (*out)[k] = std::numeric_limits<double>::quiet_NaN();
  }
  return true;
}

/// The names organ kinds go by in a table: the plant's geometry's.
const pk::grow::Geometry& KindNames(const Plant& plant) {
  static const pk::grow::Geometry defaults = pk::grow::Geometry::Defaults();
  return plant.geometry ? *plant.geometry : defaults;
}

/// A string matrix as CSV: its rows as lines, a cell quoted when the reader
/// would otherwise split or trim it.
std::string TableText(wchar_t** cells, int rows, int cols) {
  std::string text;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const std::string cell = ToUtf8(cells[i + static_cast<std::size_t>(rows) * j]);
      if (j > 0) text += ',';
      const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                         (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t' ||
                                            cell.back() == ' ' || cell.back() == '\t'));
      if (!quote) {
        text += cell;
        continue;
      }
      text += '"';
      for (char c : cell) text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    }
    text += '\n';
  }
  return text;
}

/// The observations an argument gives: a CSV file name, a string matrix
/// whose first row names the columns (csvRead(path, ",", [], "string")), or
/// an N x 7 real matrix of kind totals per cycle (NaN a gap; N the plant's
/// cycles, or any without a plant). Every form goes through the one reader.
bool ReadObservations(scilabEnv env, scilabVar v, int argument, const Plant* plant, const std::string& fname,
                      pk::fit::Observations* out, std::string* error) {
  const std::string wrong = fname + ": Wrong type for input argument #" + std::to_string(argument) + ": ";
  const pk::grow::Geometry& names = plant ? KindNames(*plant) : KindNames(Plant{});
  if (scilab_isString(env, v)) {
    int* dims = nullptr;
    if (scilab_getDimArray(env, v, &dims) != 2 || !dims) {
      *error = wrong + "a table of observations (a string matrix) expected.";
      return false;
    }
    if (const auto path = SingleString(env, v)) {
      if (pk::fit::ReadTable(*path, names, out, error)) return true;
      *error = fname + ": " + *error;
      return false;
    }
    wchar_t** cells = nullptr;
    if (scilab_getStringArray(env, v, &cells) != STATUS_OK || !cells) {
      *error = wrong + "a table of observations (a string matrix) expected.";
      return false;
    }
    // The table an objective passes at every evaluation is read once (the
    // organ names, the default geometry's, cannot change between calls).
    static auto* lastText = new std::string;
    static auto* lastTable = new pk::fit::Observations;
    std::string text = TableText(cells, dims[0], dims[1]);
    const bool cacheable = !plant || !plant->geometry;
    if (cacheable && !lastText->empty() && text == *lastText) {
      *out = *lastTable;
      return true;
    }
    if (!pk::fit::ParseTable(text, names, out, error)) {
      *error = fname + ": " + *error;
      return false;
    }
    if (cacheable) {
      *lastText = std::move(text);
      *lastTable = *out;
    }
    return true;
  }
  int* dims = nullptr;
  const int rank = scilab_isDouble(env, v) && !scilab_isComplex(env, v) ? scilab_getDimArray(env, v, &dims) : 0;
  const int N = plant ? plant->N() : (rank == 2 && dims ? dims[0] : 0);
  double* totals = nullptr;
  if (rank != 2 || !dims || dims[0] != N || N < 1 || dims[1] != pk::sim::kAmountKinds ||
      scilab_getDoubleArray(env, v, &totals) != STATUS_OK) {
    *error = wrong + "a CSV file name, a string matrix whose first row names the columns, or a " +
             (plant ? std::to_string(N) : std::string("N")) + " x " + std::to_string(pk::sim::kAmountKinds) +
             " real matrix of organ totals (cycles, organ kinds) expected.";
    return false;
  }
  // Cycle-major, as the reader takes kind totals.
  std::vector<double> rows(static_cast<std::size_t>(N) * pk::sim::kAmountKinds);
  for (int t = 0; t < N; ++t)
    for (int k = 0; k < pk::sim::kAmountKinds; ++k)
      rows[static_cast<std::size_t>(t) * pk::sim::kAmountKinds + k] = totals[t + static_cast<std::size_t>(N) * k];
  *out = pk::fit::KindTotals(rows, N);
  return true;
}

/// A form's name, as the argument gives it.
bool ReadForm(scilabEnv env, scilabVar v, const std::string& what, pk::fit::Form* form, std::string* error) {
  const auto name = SingleString(env, v);
  const auto f = name ? pk::fit::FormOf(*name) : std::nullopt;
  if (!f) {
    *error = what + ": \"squares\", \"relative\" or \"log\" expected.";
    return false;
  }
  *form = *f;
  return true;
}

/// How an evaluation measures and runs: a boolean (reuse) or a struct of
/// form and reuse.
struct MisfitOptions {
  pk::fit::Form form = pk::fit::Form::Squares;
  bool reuse = true;
};

bool ReadMisfitOptions(scilabEnv env, scilabVar v, int argument, const std::string& fname, MisfitOptions* out,
                       std::string* error) {
  const std::string where = fname + ": input argument #" + std::to_string(argument);
  const auto boolean = [&](scilabVar b, const std::string& what, bool* value) {
    int flag = 0;
    if (!scilab_isBoolean(env, b) || !scilab_isScalar(env, b) || scilab_getBoolean(env, b, &flag) != STATUS_OK) {
      *error = what + ": a boolean expected.";
      return false;
    }
    *value = flag != 0;
    return true;
  };
  if (scilab_isBoolean(env, v)) return boolean(v, where + " (reuse)", &out->reuse);
  wchar_t** names = nullptr;
  const int count = scilab_getType(env, v) == sci_struct && scilab_getSize(env, v) == 1
                        ? scilab_getFields(env, v, &names) : -1;
  if (count < 0 || (count > 0 && !names)) {
    *error = fname + ": Wrong type for input argument #" + std::to_string(argument) +
             ": a boolean (reuse) or a struct of form and reuse expected.";
    return false;
  }
  for (int k = 0; k < count; ++k) {
    const std::string name = ToUtf8(names[k]);
    scilabVar value = scilab_getStructMatrix2dData(env, v, names[k], 0, 0);
    if (name == "form") {
      if (!value || !ReadForm(env, value, where + ": form", &out->form, error)) return false;
    } else if (name == "reuse") {
      if (!value || !boolean(value, where + ": reuse", &out->reuse)) return false;
    } else {
      *error = where + ": no option " + name.substr(0, 64) + " (form, reuse).";
      return false;
    }
  }
  return true;
}

scilabVar NewColumn(scilabEnv env, const std::vector<double>& values) {
  scilabVar v = scilab_createDoubleMatrix2d(env, static_cast<int>(values.size()), 1, 0);
  double* d = nullptr;
  if (v && !values.empty() && scilab_getDoubleArray(env, v, &d) == STATUS_OK)
    std::copy(values.begin(), values.end(), d);
  return v;
}

}  // namespace

/// x = pk_plant_misfit(p, paths): the plant's values at the parameter paths
/// (NaN for a path that names a whole parameter).
/// [e, refusal] = pk_plant_misfit(p, paths, x, observations [, options]):
/// the plant with paths(k) set to x(k), checked against the observations,
/// validated and simulated, and e the misfit between its values at the
/// table's rows and the observations (pk::fit::Misfit). options is reuse
/// (%t by default: the plant runs on a kept topology of the same topo
/// parameters, or keeps its own) or a struct of form ("squares") and reuse.
/// A plant the model refuses (its checks or the host) gives e = %inf and the
/// model's message in refusal ("" otherwise); with one output that is an
/// error.
int PlantMisfit(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int nout, scilabVar* out) {
  return Guarded("pk_plant_misfit", [&]() -> int {
    const std::string fname = "pk_plant_misfit";
    // The table allows 2 to 5 inputs and 2 outputs; the two forms narrow that.
    if (nin == 3)
      return Fail(77, fname + ": Wrong number of input arguments: 2, 4 or 5 expected.");
    if (nin == 2 && nout > 1)
      return Fail(78, fname + ": Wrong number of output arguments: 0 to 1 expected for the values at the paths.");
    Plant plant;
    std::string error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);
    const auto paths = Strings(env, in[1]);
    if (!paths || paths->empty())
      return Fail(999, fname + ": Wrong type for input argument #2: A vector of parameter paths expected.");
    std::vector<double> now;
    if (!ValuesAt(plant, *paths, &now, &error)) return Fail(999, fname + ": " + error);
    if (nin == 2) return Result(out, NewColumn(env, now), fname);
    double* x = nullptr;
    if (!scilab_isDouble(env, in[2]) || scilab_isComplex(env, in[2]) ||
        static_cast<std::size_t>(scilab_getSize(env, in[2])) != paths->size() ||
        scilab_getDoubleArray(env, in[2], &x) != STATUS_OK)
      return Fail(999, fname + ": Wrong value for input argument #3: " + std::to_string(paths->size()) +
                           " real values expected, one per path.");
    pk::fit::Observations observations;
    if (!ReadObservations(env, in[3], 4, &plant, fname, &observations, &error)) return Fail(999, error);
    MisfitOptions options;
    if (nin == 5 && !ReadMisfitOptions(env, in[4], 5, fname, &options, &error)) return Fail(999, error);
    for (std::size_t k = 0; k < paths->size(); ++k)
      if (!pk::plant::Set(&plant, (*paths)[k], x[k], &error)) return Fail(999, fname + ": " + error);
    // (A path may change N or P, which the table is checked against.)
    if (!pk::fit::Check(observations, plant, options.form, &error)) return Fail(999, fname + ": " + error);

    std::shared_ptr<pk::sim::Simulation> sim;
    std::string refusal;
    double e = std::numeric_limits<double>::infinity();
    if (SimulateForMisfit(plant, options.reuse, fname, &sim, &refusal, &error)) {
      std::vector<double> model;
      if (!pk::fit::Predict(observations, *sim, &model, &error)) return Fail(999, fname + ": " + error);
      e = pk::fit::Misfit(observations, model, options.form);
    } else if (!error.empty()) {
      return Fail(999, error);
    } else if (refusal.empty()) {
      refusal = "the model refused the plant";
    }
    if (!refusal.empty() && nout < 2) return Fail(999, fname + ": " + refusal);
    out[0] = scilab_createDouble(env, e);
    if (nout > 1) out[1] = scilab_createString(env, FromUtf8(refusal).c_str());
    return out[0] && (nout < 2 || out[1]) ? STATUS_OK : Fail(999, fname + ": cannot create the result in Scilab.");
  });
}

/// [table, gaps] = pk_observations(observations [, p [, form]]): a table of
/// observations read (a CSV file name, a string matrix whose first row names
/// the columns, or an N x 7 real matrix of kind totals), checked against the
/// plant and the form when given, as a string matrix: a header row, then the
/// rows with a value in table order, then the gaps (an empty value); gaps
/// counts them.
int ObservationsTable(scilabEnv env, int nin, scilabVar* in, int, scilabOpt, int nout, scilabVar* out) {
  return Guarded("pk_observations", [&]() -> int {
    const std::string fname = "pk_observations";
    std::string error;
    Plant plant;
    if (nin >= 2 && !ReadPlant(env, in[1], 2, fname, &plant, &error)) return Fail(999, error);
    pk::fit::Form form = pk::fit::Form::Squares;
    if (nin == 3 && !ReadForm(env, in[2], fname + ": input argument #3 (form)", &form, &error))
      return Fail(999, error);
    if (nin >= 2 && !pk::plant::Validate(plant, &error)) return Fail(999, fname + ": " + error);
    pk::fit::Observations observations;
    if (!ReadObservations(env, in[0], 1, nin >= 2 ? &plant : nullptr, fname, &observations, &error))
      return Fail(999, error);
    if (nin >= 2 && !pk::fit::Check(observations, plant, form, &error)) return Fail(999, fname + ": " + error);

    // The table's own text, one cell per field (it quotes nothing).
    const std::string text = observations.text();
    std::vector<std::wstring> cells;
    int cols = 0, rows = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + at, end - at);
      int fields = 0;
      for (std::size_t from = 0;;) {
        const std::size_t comma = line.find(',', from);
        cells.push_back(FromUtf8(line.substr(from, comma == std::string_view::npos ? line.npos : comma - from)));
        ++fields;
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      if (rows == 0) cols = fields;
      if (fields != cols) return Fail(999, fname + ": the table's text is not rectangular.");
      ++rows;
      at = end + 1;
    }
    std::vector<const wchar_t*> columnMajor(cells.size());
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j)
        columnMajor[i + static_cast<std::size_t>(rows) * j] = cells[static_cast<std::size_t>(i) * cols + j].c_str();
    scilabVar table = scilab_createStringMatrix2d(env, rows, cols);
    if (!table || scilab_setStringArray(env, table, columnMajor.data()) != STATUS_OK)
      return Fail(999, fname + ": cannot create the result in Scilab.");
    out[0] = table;
    if (nout > 1) {
      out[1] = scilab_createDouble(env, static_cast<double>(observations.gaps()));
      if (!out[1]) return Fail(999, fname + ": cannot create the result in Scilab.");
    }
    return STATUS_OK;
  });
}

/// v = pk_plant_get(p, path): the value at a parameter path, as the client
/// names it ("topo.Q[1][3][2]", "amounts.lambda", "sizes.c2[0]"; indices
/// from 0); a path without an index gives the whole parameter as the plant
/// struct holds it.
int PlantGet(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_plant_get", [&]() -> int {
    const std::string fname = "pk_plant_get";
    Plant plant;
    std::string error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);
    const auto path = SingleString(env, in[1]);
    if (!path) return Fail(999, fname + ": Wrong type for input argument #2: A parameter path expected.");
    if (path->find('[') == std::string::npos)
      if (const auto p = pk::plant::FindParam(*path))
        return Result(out, NewArray(env, plant[*p], pk::plant::FieldOf(*p).shape.size()), fname);
    double value = 0;
    if (!pk::plant::Get(plant, *path, &value, &error)) return Fail(999, fname + ": " + error);
    return Result(out, scilab_createDouble(env, value), fname);
  });
}

/// p = pk_plant_set(p, path, v): the plant with the value at a parameter
/// path set to v; a path without an index sets every element.
int PlantSet(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_plant_set", [&]() -> int {
    const std::string fname = "pk_plant_set";
    Plant plant;
    std::string error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);
    const auto path = SingleString(env, in[1]);
    if (!path) return Fail(999, fname + ": Wrong type for input argument #2: A parameter path expected.");
    double value = 0;
    if (!scilab_isDouble(env, in[2]) || scilab_isComplex(env, in[2]) || !scilab_isScalar(env, in[2]) ||
        scilab_getDouble(env, in[2], &value) != STATUS_OK)
      return Fail(999, fname + ": Wrong type for input argument #3: A real number expected.");
    if (!pk::plant::Set(&plant, *path, value, &error)) return Fail(999, fname + ": " + error);
    return Result(out, NewPlant(env, plant), fname);
  });
}

/// g = pk_grow(p, dir): the plant simulated on its build and grown (its
/// explicit plant of every cycle, placed with the default geometry), written
/// into dir as the viewer's growth animation; g holds the files and the
/// counts per cycle.
int Grow(scilabEnv env, int, scilabVar* in, int, scilabOpt, int, scilabVar* out) {
  return Guarded("pk_grow", [&]() -> int {
    const std::string fname = "pk_grow";
    Plant plant;
    std::string error;
    if (!ReadPlant(env, in[0], 1, fname, &plant, &error)) return Fail(999, error);
    const auto dir = SingleString(env, in[1]);
    if (!dir || dir->empty())
      return Fail(999, fname + ": Wrong type for input argument #2: A folder name expected.");
    if (!pk::plant::Validate(plant, &error, scihost::StackBytes())) return Fail(999, fname + ": " + error);
    scihost::Plugin* plugin = PluginOf(plant.build, fname, &error);
    if (!plugin) return Fail(999, error);
    pk::sim::Simulation sim(*plugin, plant);
    if (!sim.RunAll(&error)) return Fail(999, fname + ": " + error);
    pk::grow::Written growth;
    try {
      if (!pk::grow::GrowInto(sim, *dir, false, &growth, &error)) return Fail(999, fname + ": " + error + ".");
    } catch (const pk::grow::TooLarge& e) {
      return Fail(999, fname + ": " + e.what() + ".");
    }

    scilabVar r = scilab_createStructMatrix2d(env, 1, 1);
    if (!r) return Fail(999, fname + ": cannot create the result in Scilab.");
    const auto set = [&](const std::string& field, scilabVar value) {
      const std::wstring name = FromUtf8(field);
      return value && scilab_addField(env, r, name.c_str()) == STATUS_OK &&
             scilab_setStructMatrix2dData(env, r, name.c_str(), 0, 0, value) == STATUS_OK;
    };
    const auto column = [&](const auto& values) {
      scilabVar v = scilab_createDoubleMatrix2d(env, static_cast<int>(values.size()), 1, 0);
      double* d = nullptr;
      if (v && scilab_getDoubleArray(env, v, &d) == STATUS_OK)
        for (std::size_t k = 0; k < values.size(); ++k) d[k] = static_cast<double>(values[k]);
      return v;
    };
    bool ok = set("animation", scilab_createString(env, FromUtf8(*dir + "/lig/growth.ani").c_str()));
    ok = ok && set("unit", scilab_createString(env, FromUtf8(growth.geometry.unit).c_str()));
    ok = ok && set("units", column(growth.units));
    ok = ok && set("organs", column(growth.organs));
    ok = ok && set("drawn", column(growth.drawn));
    ok = ok && set("left_out", column(growth.leftOut));
    return Result(out, ok ? r : nullptr, fname);
  });
}

}  // namespace pk::scilab::gateway
