// Per-call cost of the Scilab bridge against the same call through the host
// stand-in in process (no JSON): topo at N = 20, P = 6, S = 3, and one cycle
// of qorg and sizorg on its organ counts. Both sides copy the arguments onto
// the host stack and the results out of it; the copy baseline times those
// copies alone (memcpy into fresh buffers).
//
// usage: scilab_bridge_bench [--reps N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plant.h"
#include "request.h"
#include "sce_values.h"
#include "sci_host.h"
#include "simulation.h"

namespace fs = std::filesystem;
using scihost::Value;

namespace {

// The script in kSceCycle repeats these numbers as P, M, K and n. A change here must be made there
// too, or the two sides time different work.
constexpr int kN = 20, kP = 6, kK = 8, kM = kN, kCycle = 10;

using Clock = std::chrono::steady_clock;

struct Timing {
  double min = 0, median = 0;  ///< seconds per call
};

// Returns the fastest and the middle of the sorted times. At least one run is timed even for reps
// below 1, so t[0] exists. The median is the element at size / 2: index 3 of 7, and index 4 of 8,
// the upper of the two middle ones.
Timing Time(int reps, const std::function<void()>& f) {
  f();  // warm-up: first touches of the stack and the result buffers
  std::vector<double> t;
  t.reserve(static_cast<std::size_t>(reps));
  for (int i = 0; i < std::max(reps, 1); ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return {t[0], t[t.size() / 2]};
}

/// A call as the in-process host makes it: views in, fresh copies out.
std::vector<Value> Call(scihost::Plugin& plugin, const char* name, const std::vector<Value>& args,
                        int results) {
  // The views are made from args, which the caller keeps alive until the call is over.
  std::vector<scihost::Arg> views;
  for (const Value& v : args) views.emplace_back(scihost::ArgView::Of(v));
  std::vector<Value> out;
  scihost::CallOptions options;
  // Copies each result into a Value of its own, in the order the sink receives them. main relies
  // on that order when it takes topo[3] as O and amounts[0] and [1] as Q and R.
  options.sink = [&](int, const scihost::VarView& r) {
    Value v;
    v.dims.assign(r.dims.begin(), r.dims.end());
    v.data.assign(r.data.begin(), r.data.end());
    out.push_back(std::move(v));
  };
  options.resultCount = results;
  auto status = plugin.CallInWorkspace(plugin.FunctionNumber(name), views, {}, options);
  if (!status.ok) {
    // Ends the program, since a failed call would leave nothing to time.
    std::cerr << name << ": " << status.message << "\n";
    std::exit(1);
  }
  return out;
}

Value Filled(std::vector<int> dims, double x) {
  Value v = Value::Hyper(std::move(dims));
  std::fill(v.data.begin(), v.data.end(), x);
  return v;
}

Value Row(double x) { return Value::Matrix(1, kP, std::vector<double>(kP, x)); }

/// The cycle's arguments, built the same way in Scilab below.
std::vector<Value> QorgArgs(const Value& O) {
  // In the order of the script's call: n, P, 0.3, q, O, D, Wk, Vk, Q0, R0, T0. D, for example, is
  // 8 x 6 x 20 x 20 = 19,200 values of 0.1.
  return {Value::Scalar(kCycle), Value::Scalar(kP), Value::Scalar(0.3),
          Value::Matrix(1, kN, std::vector<double>(kN, 1.0)), O,
          Filled({kK, kP, kM, kM}, 0.1), Filled({kP, kM, kM, kM}, 1.0), Filled({kP, kM, kM}, 1.0),
          Filled({kK - 1, kP, kM, kM}, 0.0), Filled({kP, kM, kM, kM}, 0.0),
          Filled({kK - 1, kP, kM}, 0.0)};
}

std::vector<Value> SizorgArgs(const Value& Q, const Value& R) {
  // Twelve arguments here, then six zero arrays of three dimensions and two of four make the 20
  // that the script passes to sizorg.
  std::vector<Value> a = {Value::Scalar(kCycle), Value::Scalar(kP), Row(1.5), Row(1.0), Row(1.0),
                          Row(0.2), Row(1.5), Row(0.1), Row(2.0), Row(2.0), Q, R};
  for (int k = 0; k < 6; ++k) a.push_back(Filled({kP, kM, kM}, 0.0));
  a.push_back(Filled({kP, kM, kM, kM}, 0.0));
  a.push_back(Filled({kP, kM, kM, kM}, 0.0));
  return a;
}

// Goes into the script after topo has set O, which the first qorg call needs. That call yields Qc
// and Rc outside the timed function, so sizorg gets fixed inputs, as on the host side. The
// functions take no arguments because Scilab lets them read the caller's variables. The four
// arrays of t_new hold 7,927,200 doubles, about 60 MB.
const char* kSceCycle = R"(
P = 6; M = 20; K = 8; n = 10;
q = ones(1, 20); D = 0.1 * ones(K, P, M, M); Wk = ones(P, M, M, M); Vk = ones(P, M, M);
Q0 = zeros(K - 1, P, M, M); R0 = zeros(P, M, M, M); T0 = zeros(K - 1, P, M);
[Qc, Rc, Tc] = qorg(n, P, 0.3, q, O, D, Wk, Vk, Q0, R0, T0);
z3 = zeros(P, M, M); z4 = zeros(P, M, M, M);
r15 = 1.5 * ones(1, P); r1 = ones(1, P); r02 = 0.2 * ones(1, P); r01 = 0.1 * ones(1, P);
r2 = 2 * ones(1, P);
function t_cycle()
  [Q1, R1, T1] = qorg(n, P, 0.3, q, O, D, Wk, Vk, Q0, R0, T0);
  [Y0, Y1, Z1, Y2, Y3, Y4, H, Z2] = sizorg(n, P, r15, r1, r1, r02, r15, r01, r2, r2, ..
      Qc, Rc, z3, z3, z3, z3, z3, z3, z4, z4);
endfunction
// Scilab's own cost of making new values of the sizes topo returns.
function t_new()
  U = zeros(6, 20, 20, 20, 6, 3); V = zeros(6, 20, 20, 20, 3); W = zeros(6, 20, 20, 3);
  O = zeros(8, 6, 20, 20, 20, 6, 3);
endfunction
)";

std::size_t Bytes(const std::vector<Value>& values) {
  std::size_t n = 0;
  for (const Value& v : values) n += v.data.size() * sizeof(double);
  return n;
}

/// The copies a call cannot avoid: every argument onto the (reused, already
/// touched) stack, every result into a new buffer of its own.
class Copies {
 public:
  // Lays the values end to end: sizes 1, 1, 1 and 20 start at 0, 1, 2 and 3, and the next at 23.
  // The buffer only grows, so the resizing falls into the warm-up call and the timed calls just
  // copy.
  void Arguments(const std::vector<Value>& values) {
    std::size_t at = 0;
    for (const Value& v : values) {
      if (stack_.size() < at + v.data.size()) stack_.resize(at + v.data.size());
      std::memcpy(stack_.data() + at, v.data.data(), v.data.size() * sizeof(double));
      at += v.data.size();
    }
  }
  void Results(const std::vector<Value>& values) {
    for (const Value& v : values) {
      // new double[] leaves the buffer unset, so no time goes into zeroing it first.
      std::unique_ptr<double[]> copy(new double[v.data.size()]);
      std::memcpy(copy.get(), v.data.data(), v.data.size() * sizeof(double));
      // Reading the last element gives the copy a visible use, so that it is not optimized away.
      // The test for empty keeps size() - 1 from wrapping around.
      sink_ += v.data.empty() ? 0.0 : copy[v.data.size() - 1];
    }
  }
  double sink() const { return sink_; }

 private:
  std::vector<double> stack_;
  double sink_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  // The bound leaves room for a value after the option, so a final --reps without one is ignored.
  // Text that is not a number reads as 0 and is raised to 1.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--reps") reps = std::max(1, std::atoi(argv[++i]));

  std::ifstream in(PK_BENCH_REQUEST);
  std::stringstream text;
  text << in.rdbuf();
  pk::call::Request request;
  std::string error;
  if (!pk::call::ParseRequest(text.str(), &request, &error)) {
    std::cerr << PK_BENCH_REQUEST << ": " << error << "\n";
    return 1;
  }
  // Has to come before the host timing and the script, which both take their arguments from this
  // request.
  request.args[0] = Value::Scalar(kN);

  scihost::SetStackBytes(scihost::MaxStackBytes());
  auto plugin = scihost::Plugin::Open(PK_PLUGIN_LINUX, scihost::Build::Linux, &error);
  if (!plugin) {
    std::cerr << error << "\n";
    return 1;
  }
  std::vector<Value> topo;
  // Each run replaces the last results, so freeing those is in the time too. The final set stays
  // for O and for the copy baseline.
  const Timing hostTopo = Time(reps, [&] { topo = Call(*plugin, "topo", request.args, 4); });
  const auto qorgArgs = QorgArgs(topo[3]);
  // Run once outside the timing, to give sizorg its Q and R and the copy baseline its results.
  std::vector<Value> amounts = Call(*plugin, "qorg", qorgArgs, 3);
  const auto sizorgArgs = SizorgArgs(amounts[0], amounts[1]);
  // sizorg takes the Q and R computed above, not those in a, just as the script passes Qc and Rc.
  // Both result sets are freed within the timed call.
  const Timing hostCycle = Time(reps, [&] {
    auto a = Call(*plugin, "qorg", qorgArgs, 3);
    auto s = Call(*plugin, "sizorg", sizorgArgs, 8);
  });
  Copies copies;
  const Timing copyTopo = Time(reps, [&] {
    copies.Arguments(request.args);
    copies.Results(topo);
  });
  std::vector<Value> sizes = Call(*plugin, "sizorg", sizorgArgs, 8);
  // Follows the order of a real cycle: arguments in and results out for qorg, then the same for
  // sizorg.
  const Timing copyCycle = Time(reps, [&] {
    copies.Arguments(qorgArgs);
    copies.Results(amounts);
    copies.Arguments(sizorgArgs);
    copies.Results(sizes);
  });
  // Uses the sum, so that the reads behind it count as needed.
  if (copies.sink() == -1.0) std::puts("");

  pk::plant::Plant params;
  if (!pk::plant::Load(PK_BENCH_SIMULATION, &params, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  const Timing hostSimulation = Time(reps, [&] {
    pk::sim::Simulation sim(*plugin, params);
    if (!sim.RunAll(&error)) {
      std::cerr << error << "\n";
      std::exit(1);
    }
  });
  // The host side is finished here; the plugin is released before Scilab starts.
  plugin.reset();

  const fs::path work = fs::path(PK_BENCH_WORK);
  fs::create_directories(work);
  const fs::path script = work / "bridge_bench.sce";
  {
    // The enclosing block closes the stream, so the whole script is on disk before Scilab reads
    // it.
    std::ofstream s(script);
    s << "exec(\"" << PK_TOOLBOX_DIR << "/loader.sce\", -1);\nreps = " << reps << ";\n";
    std::string args;
    for (std::size_t k = 0; k < request.args.size(); ++k) {
      std::string name = "a";
      name += std::to_string(k + 1);
      // Argument k becomes the variable a(k + 1), and args collects the names: three arguments
      // give "a1, a2, a3", which is pasted into both topo calls.
      s << pk::scilab::SceAssign(name, request.args[k]);
      if (k) args += ", ";
      args += name;
    }
    // timed does what Time does: one warm-up call, then an ascending sort. Its median is the same
    // element, counted from 1: ceil((7 + 1) / 2) = 4 is index 3 in C++, and for 8 runs ceil(4.5) =
    // 5 is index 4.
    s << "function t = timed(f, reps)\n  f(); t = zeros(1, reps);\n"
         "  for k = 1:reps, tic(); f(); t(k) = toc(); end\n  t = gsort(t, \"g\", \"i\");\n"
         "endfunction\n"
      << "function t_topo()\n  [U, V, W, O] = topo(" << args << ");\nendfunction\n"
      << "[U, V, W, O] = topo(" << args << ");\n"
      << kSceCycle
      << "t = timed(t_new, reps); mprintf(\"new %.9f %.9f\\n\", t(1), t(ceil((reps + 1) / 2)));\n"
         "t = timed(t_topo, reps); mprintf(\"topo %.9f %.9f\\n\", t(1), t(ceil((reps + 1) / 2)));\n"
         "t = timed(t_cycle, reps); mprintf(\"cycle %.9f %.9f\\n\", t(1), t(ceil((reps + 1) / 2)));\n"
         "pk_var_free();\nplant = pk_plant_defaults();\n"
         "function t_simulate()\n  r = pk_simulate(plant);\nendfunction\n"
         "t = timed(t_simulate, reps); mprintf(\"simulate %.9f %.9f\\n\", t(1), t(ceil((reps + 1) / 2)));\n"
         "exit(0);\n";
  }
  const fs::path log = work / "bridge_bench.log";
  // The quotes allow spaces in the paths, and 2>&1 sends error messages to the same log as the
  // timings.
  const std::string cmd = std::string("\"") + PK_SCILAB_CLI + "\" -nwni -quit -f \"" +
                          script.string() + "\" > \"" + log.string() + "\" 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::cerr << "scilab-cli failed; see " << log << "\n";
    return 1;
  }
  std::map<std::string, Timing> bridge;
  std::ifstream logIn(log);
  for (std::string line; std::getline(logIn, line);) {
    std::istringstream l(line);
    std::string name;
    Timing t;
    // Only lines with a word and two numbers are kept, such as "topo 0.012 0.013"; other text that
    // Scilab prints fails to parse and is passed over.
    if (l >> name >> t.min >> t.median) bridge[name] = t;
  }
  // These two are required for the table. "simulate" and "new" are optional and are looked up
  // again before they are printed.
  if (!bridge.count("topo") || !bridge.count("cycle")) {
    std::cerr << "no timings in " << log << "\n";
    return 1;
  }

  auto ms = [](double s) { return s * 1e3; };
  std::printf("per call, ms (min / median of %d)        host in process     Scilab bridge"
              "     bridge - host   copies alone\n", reps);
  // The differences are taken minimum from minimum and median from median. For the copies only the
  // minimum is shown, and bytes >> 20 rounds down to whole units of 1,048,576 bytes.
  auto row = [&](const char* what, Timing h, Timing b, Timing c, std::size_t bytes) {
    std::printf("%-40s %8.3f / %8.3f %8.3f / %8.3f %+10.3f %+8.3f %8.3f (%zu MB)\n", what,
                ms(h.min), ms(h.median), ms(b.min), ms(b.median), ms(b.min - h.min),
                ms(b.median - h.median), ms(c.min), bytes >> 20);
  };
  row("topo N = 20, P = 6, S = 3", hostTopo, bridge["topo"], copyTopo,
      Bytes(request.args) + Bytes(topo));
  row("qorg + sizorg, cycle 10 of 20", hostCycle, bridge["cycle"], copyCycle,
      Bytes(qorgArgs) + Bytes(amounts) + Bytes(sizorgArgs) + Bytes(sizes));
  // A whole simulation is shown as a ratio: 150 ms through the bridge against 100 ms in process
  // prints 1.50.
  if (bridge.count("simulate")) {
    const Timing b = bridge["simulate"];
    std::printf("%-40s %8.3f / %8.3f %8.3f / %8.3f   ratio %.2f / %.2f\n",
                "whole simulation, realistic plant", ms(hostSimulation.min),
                ms(hostSimulation.median), ms(b.min), ms(b.median), b.min / hostSimulation.min,
                b.median / hostSimulation.median);
  }
  if (bridge.count("new"))
    std::printf("Scilab alone, new values of topo's result sizes: %.3f / %.3f ms\n",
                ms(bridge["new"].min), ms(bridge["new"].median));
  return 0;
}
