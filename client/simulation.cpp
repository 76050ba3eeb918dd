#include "simulation.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "request.h"

namespace pk::sim {

namespace {

using nlohmann::json;
using scihost::Value;

// One parse error, with the path of the member that caused it.
struct Bad {
  std::string what;
};

const json& Member(const json& obj, const char* key, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key)) throw Bad{where + ": missing \"" + key + "\""};
  return obj[key];
}

double Number(const json& j, const std::string& where) {
  if (!j.is_number()) throw Bad{where + ": a number expected"};
  return j.get<double>();
}

std::vector<double> Numbers(const json& j, std::size_t size, const std::string& where) {
  if (!j.is_array() || j.size() != size)
    throw Bad{where + ": " + std::to_string(size) + " numbers expected"};
  std::vector<double> v;
  for (std::size_t k = 0; k < size; ++k) v.push_back(Number(j[k], where + "[" + std::to_string(k) + "]"));
  return v;
}

int Count(const json& j, int lo, int hi, const std::string& where) {
  const double v = Number(j, where);
  if (v != std::floor(v) || v < lo || v > hi)
    throw Bad{where + ": a whole number from " + std::to_string(lo) + " to " +
              std::to_string(hi) + " expected"};
  return static_cast<int>(v);
}

Value Row(std::vector<double> v) {
  const int n = static_cast<int>(v.size());
  return Value::Matrix(1, n, std::move(v));
}

// topo's 19 arguments from named members; E, Q, R and L are listed by
// physiological age first, as a modeller writes them.
std::vector<Value> TopoArgs(const json& t, int* N, int* P, int* S) {
  *N = Count(Member(t, "N", "topo"), 1, 60, "topo.N");
  *P = Count(Member(t, "P", "topo"), 1, 6, "topo.P");
  *S = Count(Member(t, "S", "topo"), 1, 100, "topo.S");
  const auto p = static_cast<std::size_t>(*P);
  const auto vec = [&](const char* key) {
    return Row(Numbers(Member(t, key, "topo"), p, std::string("topo.") + key));
  };
  std::vector<Value> args;
  args.push_back(Value::Scalar(*N));
  args.push_back(Value::Scalar(*P));
  args.push_back(Value::Scalar(*S));
  args.push_back(Value::Scalar(0));
  for (const char* key : {"T", "X", "G", "phi", "psi", "omega", "tau"}) args.push_back(vec(key));
  args.push_back(Value::Scalar(0));

  const json& e = Member(t, "E", "topo");
  if (!e.is_array() || e.size() != p) throw Bad{"topo.E: one row of 6 zone sizes per age expected"};
  Value E = Value::Matrix(*P, 6, std::vector<double>(p * 6));
  for (int j = 0; j < *P; ++j) {
    const auto row = Numbers(e[static_cast<std::size_t>(j)], 6, "topo.E[" + std::to_string(j) + "]");
    for (int l = 0; l < 6; ++l) E.data[static_cast<std::size_t>(j + *P * l)] = row[static_cast<std::size_t>(l)];
  }
  args.push_back(std::move(E));
  for (const char* key : {"delta0", "delta1", "rho"}) args.push_back(vec(key));

  // Q(y, j, l): rows y = organs of kinds 0 and 1, of kind 3, of kind 4, buds.
  const json& qz = Member(t, "Q", "topo");
  if (!qz.is_array() || qz.size() != p) throw Bad{"topo.Q: 4 rows of 6 zones per age expected"};
  Value Q = Value::Hyper({4, *P, 6});
  for (int j = 0; j < *P; ++j) {
    const std::string where = "topo.Q[" + std::to_string(j) + "]";
    const json& rows = qz[static_cast<std::size_t>(j)];
    if (!rows.is_array() || rows.size() != 4) throw Bad{where + ": 4 rows expected"};
    for (int y = 0; y < 4; ++y) {
      const auto zones = Numbers(rows[static_cast<std::size_t>(y)], 6, where + "[" + std::to_string(y) + "]");
      for (int l = 0; l < 6; ++l) Q.At({y, j, l}) = zones[static_cast<std::size_t>(l)];
    }
  }
  args.push_back(std::move(Q));

  // R(k, e, j): lifespan, onset and cutoff of each organ kind.
  const json& rz = Member(t, "R", "topo");
  if (!rz.is_array() || rz.size() != p) throw Bad{"topo.R: 8 kinds per age expected"};
  Value R = Value::Hyper({kOrganKinds, 5, *P});
  for (int j = 0; j < *P; ++j) {
    const std::string where = "topo.R[" + std::to_string(j) + "]";
    const json& kinds = rz[static_cast<std::size_t>(j)];
    if (!kinds.is_array() || kinds.size() != kOrganKinds) throw Bad{where + ": 8 kinds expected"};
    for (int k = 0; k < kOrganKinds; ++k) {
      const auto timing = Numbers(kinds[static_cast<std::size_t>(k)], 3, where + "[" + std::to_string(k) + "]");
      for (int r = 0; r < 3; ++r) R.At({k, r, j}) = timing[static_cast<std::size_t>(r)];
    }
  }
  args.push_back(std::move(R));

  // L(y, x, j): presence by creation step; a row shorter than 99 steps
  // repeats its last value, and without "L" everything is present.
  Value L = Value::Hyper({4, 99, *P}, std::vector<double>(4 * 99 * p, 1.0));
  if (t.contains("L")) {
    const json& lz = t["L"];
    if (!lz.is_array() || lz.size() != p) throw Bad{"topo.L: 4 rows per age expected"};
    for (int j = 0; j < *P; ++j) {
      const std::string where = "topo.L[" + std::to_string(j) + "]";
      const json& rows = lz[static_cast<std::size_t>(j)];
      if (!rows.is_array() || rows.size() != 4) throw Bad{where + ": 4 rows expected"};
      for (int y = 0; y < 4; ++y) {
        const json& row = rows[static_cast<std::size_t>(y)];
        const std::string w = where + "[" + std::to_string(y) + "]";
        if (!row.is_array() || row.empty() || row.size() > 99)
          throw Bad{w + ": 1 to 99 presence values expected"};
        for (int x = 0; x < 99; ++x)
          L.At({y, x, j}) = Number(row[std::min<std::size_t>(static_cast<std::size_t>(x), row.size() - 1)], w);
      }
    }
  }
  args.push_back(std::move(L));
  return args;
}

// The whole text of a regular file; false for anything else (a folder, a FIFO
// that would block, a device that never ends) or a file that cannot be read.
bool ReadRegularFile(const std::string& path, std::string* text) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

// topo's arguments from a phytokern-call request file.
std::vector<Value> RequestArgs(const std::string& path, int* N, int* P, int* S) {
  std::string text;
  if (!ReadRegularFile(path, &text)) throw Bad{"topo.request: cannot read " + path};
  pk::call::Request request;
  std::string why;
  if (!pk::call::ParseRequest(text, &request, &why)) throw Bad{path + ": " + why};
  if (request.function != "topo" || request.args.size() != 19)
    throw Bad{path + ": a topo request with 19 arguments expected"};
  for (int k = 0; k < 3; ++k) {
    const Value& v = request.args[static_cast<std::size_t>(k)];
    if (v.kind != Value::Kind::Real || v.data.empty()) throw Bad{path + ": N, P and S must be numbers"};
  }
  *N = static_cast<int>(request.args[0].data[0]);
  *P = static_cast<int>(request.args[1].data[0]);
  *S = static_cast<int>(request.args[2].data[0]);
  if (*N < 1 || *N > 60 || *P < 1 || *P > 6 || *S < 1)
    throw Bad{path + ": N from 1 to 60, P from 1 to 6 and S of 1 or more expected"};
  return std::move(request.args);
}

void ReadAmounts(const json& a, Parameters* p) {
  const auto P = static_cast<std::size_t>(p->P);
  p->lambda = Number(Member(a, "lambda", "amounts"), "amounts.lambda");
  p->q = Numbers(Member(a, "q", "amounts"), static_cast<std::size_t>(p->N), "amounts.q");
  // D(k, b, a, t) = strength of kind k at physiological age b while the
  // organ is younger than the kind's expansion time, the same in every cycle.
  const json& w = Member(a, "weights", "amounts");
  const json& strength = Member(w, "strength", "amounts.weights");
  if (!strength.is_array() || strength.size() != kAmountKinds)
    throw Bad{"amounts.weights.strength: one row per organ kind 0 to 6 expected"};
  const auto expansion = Numbers(Member(w, "expansion", "amounts.weights"), kAmountKinds,
                                 "amounts.weights.expansion");
  p->D = Value::Hyper({kOrganKinds, p->P, p->N, p->N});
  for (int k = 0; k < kAmountKinds; ++k) {
    const auto s = Numbers(strength[static_cast<std::size_t>(k)], P,
                           "amounts.weights.strength[" + std::to_string(k) + "]");
    for (int b = 0; b < p->P; ++b)
      for (int age = 0; age < p->N && age < expansion[static_cast<std::size_t>(k)]; ++age)
        for (int t = 0; t < p->N; ++t) p->D.At({k, b, age, t}) = s[static_cast<std::size_t>(b)];
  }
}

void ReadSizes(const json& s, Parameters* p) {
  const auto P = static_cast<std::size_t>(p->P);
  const std::pair<const char*, std::vector<double>*> vectors[] = {
      {"r0", &p->r0}, {"r2", &p->r2}, {"r3", &p->r3}, {"r4", &p->r4},
      {"e1", &p->e1}, {"c1", &p->c1}, {"e2", &p->e2}, {"c2", &p->c2}};
  for (const auto& [key, v] : vectors)
    *v = Numbers(Member(s, key, "sizes"), P, std::string("sizes.") + key);
  if (s.contains("theta")) p->theta = Number(s["theta"], "sizes.theta");
  if (s.contains("phi")) p->phi = Number(s["phi"], "sizes.phi");
}

std::size_t CountOf(const std::vector<int>& dims) {
  std::size_t count = 1;
  for (int d : dims) count *= static_cast<std::size_t>(d);
  return count;
}

// The arguments of qorg and sizorg by variable name, in argument order.
constexpr const char* kAmountArgs[] = {"N", "P", "lambda", "q", "O", "D", "Wkey", "Vkey",
                                       "Q", "R", "T"};
constexpr const char* kSizeArgs[] = {"N",  "P",  "r2", "r3", "r4", "e2", "c2", "e1",
                                     "c1", "r0", "Q",  "R",  "Y0", "Y1", "Z1", "Y2",
                                     "Y3", "Y4", "H",  "Z2", "theta", "phi"};
constexpr const char* kTopoResults[] = {"U", "V", "W", "O"};

}  // namespace

bool ParseParameters(std::string_view text, const std::string& baseDir, Parameters* params,
                     std::string* error) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {  // a syntax error, or a number no double holds
    *error = std::string("not JSON: ") + e.what();
    return false;
  }
  try {
    Parameters p;
    if (j.contains("build")) {
      const json& b = j["build"];
      if (b == "linux") p.build = scihost::Build::Linux;
      else if (b == "windows") p.build = scihost::Build::Windows;
      else throw Bad{"build: \"linux\" or \"windows\" expected"};
    }
    const json& t = Member(j, "topo", "parameters");
    if (t.contains("request")) {
      if (!t["request"].is_string()) throw Bad{"topo.request: a path expected"};
      std::filesystem::path path(t["request"].get<std::string>());
      if (path.is_relative()) path = std::filesystem::path(baseDir) / path;
      p.topoArgs = RequestArgs(path.string(), &p.N, &p.P, &p.S);
    } else {
      p.topoArgs = TopoArgs(t, &p.N, &p.P, &p.S);
    }
    ReadAmounts(Member(j, "amounts", "parameters"), &p);
    ReadSizes(Member(j, "sizes", "parameters"), &p);
    *params = std::move(p);
    return true;
  } catch (const Bad& bad) {
    *error = bad.what;
    return false;
  } catch (const json::exception& e) {
    *error = e.what();
    return false;
  }
}

bool LoadParameters(const std::string& path, Parameters* params, std::string* error) {
  std::string text;
  if (!ReadRegularFile(path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!ParseParameters(text, dir, params, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::string PluginPath(scihost::Build build) {
  return build == scihost::Build::Windows ? PK_PLUGIN_WINDOWS : PK_PLUGIN_LINUX;
}

Simulation::Simulation(scihost::Plugin& plugin, Parameters params, Storage storage)
    : plugin_(plugin), params_(std::move(params)), storage_(storage) {
  static int simulations = 0;
  prefix_ = "sim" + std::to_string(++simulations) + "/";
  for (const char* name : kAmountArgs) amountArgs_.push_back(scihost::VarRef{prefix_ + name});
  const std::size_t sizeArgs = params_.build == scihost::Build::Windows ? 22 : 20;
  for (std::size_t k = 0; k < sizeArgs; ++k) sizeArgs_.push_back(scihost::VarRef{prefix_ + kSizeArgs[k]});
  for (const char* name : {"Q", "R", "T"}) amountResults_.push_back(prefix_ + name);
  for (const char* name : kSizeNames) sizeResults_.push_back(prefix_ + name);
}

Simulation::~Simulation() {
  if (storage_ != Storage::Workspace) return;
  for (const std::string& name : scihost::VariableNames())
    if (name.compare(0, prefix_.size(), prefix_) == 0) scihost::RemoveVariable(name);
}

scihost::ResultView Simulation::View(const std::string& name) const {
  if (storage_ == Storage::Values) {
    auto it = values_.find(prefix_ + name);
    return it == values_.end() ? scihost::ResultView{} : scihost::ResultView::Of(it->second);
  }
  return scihost::ViewVariable(prefix_ + name).value_or(scihost::ResultView{});
}

scihost::ResultView Simulation::Size(int k) const {
  return View(kSizeNames[static_cast<std::size_t>(k)]);
}

std::vector<scihost::ResultView> Simulation::topology() const {
  std::vector<scihost::ResultView> views;
  for (const char* name : kTopoResults) views.push_back(View(name));
  return views;
}

std::vector<Value> Simulation::AmountArgs() const {
  std::vector<Value> args;
  for (const char* name : kAmountArgs) args.push_back(View(name).Copy());
  args[0] = Value::Scalar(cycle_);
  return args;
}

bool Simulation::Store(const std::string& name, const scihost::ArgView& v, std::string* error) {
  if (storage_ == Storage::Values) {
    Value& value = values_[prefix_ + name];
    value.kind = v.kind;
    value.dims.assign(v.dims.begin(), v.dims.end());
    value.data.assign(v.data.begin(), v.data.end());
    value.text = std::string(v.text);
    return true;
  }
  if (scihost::StoreVariable(prefix_ + name, v, error)) return true;
  *error = "storing " + name + ": " + *error;
  return false;
}

bool Simulation::Store(const std::string& name, const Value& v, std::string* error) {
  return Store(name, scihost::ArgView::Of(v), error);
}

bool Simulation::Run(const char* function, const std::vector<scihost::Arg>& args,
                     const std::vector<std::string>& results, int N, std::string* error) {
  const int number = plugin_.FunctionNumber(function);
  scihost::CallStatus status;
  if (storage_ == Storage::Workspace) {
    status = plugin_.CallInWorkspace(number, args, results);
  } else {
    std::vector<scihost::ArgView> views;
    for (const scihost::Arg& a : args) {
      if (const auto* ref = std::get_if<scihost::VarRef>(&a))
        views.push_back(scihost::ArgView::Of(values_.at(ref->name)));
      else
        views.push_back(std::get<scihost::ArgView>(a));
    }
    std::vector<Value> out;
    status = plugin_.CallViews(number, views, static_cast<int>(results.size()),
                               [&](int, const scihost::ResultView& r) { out.push_back(r.Copy()); });
    if (status.ok)
      for (std::size_t k = 0; k < results.size(); ++k) values_[results[k]] = std::move(out[k]);
  }
  if (status.ok) return true;
  *error = std::string(function) + (N >= 0 ? " at N = " + std::to_string(N) : std::string()) +
           ": " + status.message;
  return false;
}

bool Simulation::Topology(std::string* error) {
  std::vector<scihost::Arg> args;
  for (const Value& v : params_.topoArgs) args.push_back(scihost::ArgView::Of(v));
  std::vector<std::string> results;
  for (const char* name : kTopoResults) results.push_back(prefix_ + name);
  if (!Run("topo", args, results, -1, error)) return false;
  const int N = params_.N, P = params_.P;
  const int K = kOrganKinds;
  // The leaf key of the spreading is topo's kind-0 running sums, its divisor
  // the kind-0 totals, both of the first order: the head of each array,
  // copied from where the host holds it.
  auto firstOrder = [&](const char* name, const char* of) {
    const scihost::ResultView v = View(of);
    const std::vector<int> dims(v.dims.begin(), v.dims.end() - 1);
    scihost::ArgView head;
    head.dims = dims;
    head.data = v.data.first(CountOf(dims));
    return Store(name, head, error);
  };
  if (!firstOrder("Wkey", "V") || !firstOrder("Vkey", "W")) return false;
  // The in/out arrays start as zeros, read from one run of them.
  std::vector<double> zeros;
  auto zero = [&](const char* name, const std::vector<int>& dims) {
    const std::size_t count = CountOf(dims);
    if (zeros.size() < count) zeros.resize(count);
    scihost::ArgView a;
    a.dims = dims;
    a.data = std::span<const double>(zeros).first(count);
    return Store(name, a, error);
  };
  const std::pair<const char*, Value> scalars[] = {
      {"N", Value::Scalar(0)}, {"P", Value::Scalar(P)}, {"lambda", Value::Scalar(params_.lambda)},
      {"q", Row(params_.q)},   {"D", params_.D},        {"theta", Value::Scalar(params_.theta)},
      {"phi", Value::Scalar(params_.phi)}};
  for (const auto& [name, v] : scalars)
    if (!Store(name, v, error)) return false;
  if (!zero("Q", {K - 1, P, N, N}) || !zero("R", {P, N, N, N}) || !zero("T", {K - 1, P, N}))
    return false;
  const std::pair<const char*, const std::vector<double>*> rows[] = {
      {"r2", &params_.r2}, {"r3", &params_.r3}, {"r4", &params_.r4}, {"e2", &params_.e2},
      {"c2", &params_.c2}, {"e1", &params_.e1}, {"c1", &params_.c1}, {"r0", &params_.r0}};
  for (const auto& [name, v] : rows)
    if (!Store(name, Row(*v), error)) return false;
  for (int k = 0; k < 6; ++k)
    if (!zero(kSizeNames[k], {P, N, N})) return false;
  if (!zero("H", {P, N, N, N}) || !zero("Z2", {P, N, N, N})) return false;
  cycle_ = 0;
  return true;
}

bool Simulation::CallAmounts(int N, std::string* error) {
  if (!Store("N", Value::Scalar(N), error)) return false;
  return Run("qorg", amountArgs_, amountResults_, N, error);
}

bool Simulation::CallSizes(int N, std::string* error) {
  if (!Store("N", Value::Scalar(N), error)) return false;
  return Run("sizorg", sizeArgs_, sizeResults_, N, error);
}

bool Simulation::Amounts(std::string* error) {
  if (!CallAmounts(cycle_ + 1, error)) return false;
  ++cycle_;
  return true;
}

bool Simulation::Sizes(std::string* error) { return CallSizes(cycle_, error); }

bool Simulation::RunAll(std::string* error) {
  if (!Topology(error)) return false;
  while (cycle_ < params_.N)
    if (!Amounts(error) || !Sizes(error)) return false;
  return true;
}

namespace {

std::string Cell(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %10.4g", v);
  return buf;
}

std::string Label(const std::string& s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %10s", s.c_str());
  return buf;
}

}  // namespace

void PrintCycle(std::ostream& out, const Simulation& sim) {
  const int P = sim.params().P;
  const int n = sim.cycle() - 1;
  out << "Cycle " << sim.cycle() << " of " << sim.params().N << "\n";
  out << "  Totals T(k, b) of the cycle, by organ kind and physiological age b:\n";
  out << "            ";
  for (int b = 0; b < P; ++b) out << Label("age " + std::to_string(b));
  out << "\n";
  for (int k = 0; k < kAmountKinds; ++k) {
    // Kinds 3 to 6 have no total before the second cycle.
    if (k >= 3 && n == 0) continue;
    out << "    kind " << k << "  ";
    for (int b = 0; b < P; ++b) out << Cell(sim.T().At({k, b, n}));
    out << "\n";
  }
  // Rows: the size by physiological age b and organ age i; Y3 and Y4 are
  // final one cycle late, for the organ age one below.
  struct Line {
    const char* label;
    int size;
  };
  const Line lines[] = {{"Y0  kind 0", 0}, {"Y1  kind 1", 1}, {"Z1  kind 1", 2},
                        {"Y2  kind 2", 3}, {"Z2  kind 2", 7}};
  for (int b = 0; b < P; ++b) {
    out << "  Sizes at physiological age " << b << ", by organ age 0.." << n << ":\n";
    for (const auto& line : lines) {
      out << "    " << line.label << " ";
      for (int i = 0; i <= n; ++i) {
        const double v = line.size == 7 ? sim.Size(7).At({b, i, n, n}) : sim.Size(line.size).At({b, i, n});
        out << Cell(v);
      }
      out << "\n";
    }
    if (n >= 1) {
      for (int k = 4; k <= 5; ++k) {
        out << "    Y" << k - 1 << "  kind " << k - 1 << " ";
        for (int i = 0; i < n; ++i) out << Cell(sim.Size(k).At({b, i, n - 1}));
        out << "   (cycle " << n << ")\n";
      }
    }
  }
}

}  // namespace pk::sim
