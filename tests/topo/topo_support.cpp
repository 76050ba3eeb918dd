/*
 * Runs the topo computation on a parameter set and compares the resulting arrays bit for bit.
 * Parameter sets are read from a request file or drawn at random, then go either straight to a
 * kernel pointer through CallKernel or through the plug-in host. The direct route builds the
 * header-plus-data layout itself and returns six arrays. The host route yields four, so ArraysOf
 * leaves Y and g empty and Differences passes over them. HostDifferences avoids holding a second
 * copy of the results by comparing them inside the call.
 */
#include "topo_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>

#include "plugin_builds.h"
#include "request.h"

namespace topo_test {

namespace {

// Data offsets, in 64-bit words, that a hypermatrix of rank n gets.
int Offset(int n) { return 12 + 2 + (n + 1) / 2 + 4; }

// The data of an output, moved out without a copy: the largest hold
// hundreds of megabytes.
std::vector<double> Take(std::vector<double>&& v, size_t skip) {
  // Erasing slides the data down over the skipped words within the same allocation, so no second
  // buffer exists even briefly.
  v.erase(v.begin(), v.begin() + static_cast<long>(skip));
  return std::move(v);
}

// Empty input is settled before memcmp, because an empty vector or span may hand out a null
// pointer.
bool SameSpan(std::span<const double> a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

const Builds& Loaded() {
  using scihost::Build;
  // Built on the first call; later calls return the same handles and kernel pointers.
  static Builds builds{&test_support::Open(Build::Linux), &test_support::Open(Build::Windows),
                       test_support::Function<TopoFn>(Build::Linux, "topo"),
                       test_support::Function<TopoFn>(Build::Windows, "topo")};
  return builds;
}

TopoFn PortableKernel() {
  static TopoFn fn = test_support::Function<TopoFn>(test_support::Library::Portable, "topo");
  return fn;
}

Arrays CallKernel(TopoFn topo, const Params& p, int shift, double before) {
  const size_t N = p.N, P = p.P, S = p.S, K = 8;
  // The ranks 3 to 7 give 20, 20, 21, 21 and 22 words.
  const int o3 = Offset(3), o4 = Offset(4), o5 = Offset(5), o6 = Offset(6), o7 = Offset(7);
  const auto withHeader = [](int offset, const std::vector<double>& data) {
    std::vector<double> v(offset, 0.0);
    v.insert(v.end(), data.begin(), data.end());
    return v;
  };
  std::vector<double> in17 = withHeader(o3, p.Q), in18 = withHeader(o3, p.R),
                      in19 = withHeader(o3, p.L);
  // The products are taken in size_t, so large shapes do not overflow int. With N=2, P=3, S=2 the
  // counts are U 144, V 48, W 24, O 1152 and Y 32.
  const size_t cU = N * N * N * P * P * S, cV = N * N * N * P * S, cW = N * N * P * S,
               cO = K * cU, cY = K * N * S;
  const size_t at = static_cast<size_t>(shift);
  std::vector<double> out20(at + o6 + cU), out21(at + o5 + cV), out22(at + o4 + cW),
      out23(at + o7 + cO), out24(at + o3 + cY), out25(at + o3 + 8);
  // Only the data part takes the fill value; the shift words and the header stay zero.
  std::fill(out20.begin() + static_cast<long>(at + o6), out20.end(), before);
  std::fill(out23.begin() + static_cast<long>(at + o7), out23.end(), before);
  // The kernel takes non-const pointers, so it works on copies and p stays as the caller gave it.
  auto T = p.T, X = p.X, G = p.G, phi = p.phi, psi = p.psi, omega = p.omega, tau = p.tau,
       E = p.E, d0 = p.delta0, d1 = p.delta1, rho = p.rho;
  int ints4 = static_cast<int>(p.arg4);
  double reals12 = p.arg12;
  // The output pointers skip the shift words but not the header; the kernel is told separately how
  // far the data lies behind each pointer.
  topo(p.N, p.P, p.S, 8, o3, o6, o5, o4, o7, o3, &ints4, T.data(), X.data(), G.data(),
       phi.data(), psi.data(), omega.data(), tau.data(), &reals12, E.data(), d0.data(),
       d1.data(), rho.data(), in17.data(), in18.data(), in19.data(), out20.data() + at,
       out21.data() + at, out22.data() + at, out23.data() + at, out24.data() + at,
       out25.data() + at);
  Arrays a;
  // Dropping the shift and the header together leaves data that starts at element 0, as View and
  // the comparisons index it.
  a.U = Take(std::move(out20), at + o6);
  a.V = Take(std::move(out21), at + o5);
  a.W = Take(std::move(out22), at + o4);
  a.O = Take(std::move(out23), at + o7);
  a.Y = Take(std::move(out24), at + o3);
  a.g = Take(std::move(out25), at + o3);
  return a;
}

scihost::CallOutcome CallHost(scihost::Plugin* plugin, const Params& p) {
  return plugin->Call("topo", p.Args(), 4);
}

Params Realistic() { return FromRequestFile(PK_TOPO_PARAMS "/topo-realistic.json"); }

Params FromRequestFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  pk::call::Request request;
  std::string error;
  // A parse failure becomes an exception that starts with the file's path, so a failing test shows
  // which set was at fault.
  if (!pk::call::ParseRequest(text.str(), &request, &error))
    throw std::runtime_error(path + ": " + error);
  return FromArgs(request.args);
}

Params Random(std::mt19937& rng, int maxN) {
  const auto pick = [&](std::initializer_list<double> values) {
    std::uniform_int_distribution<size_t> d(0, values.size() - 1);
    return *(values.begin() + d(rng));
  };
  const auto range = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  // S is at most 4, so N + S stays below 99 for any maxN up to 94. maxN must be at least 1.
  const int N = range(1, maxN), P = range(1, 6), S = range(1, 4);
  Params p = Blank(N, P, S);
  for (int j = 0; j < P; ++j) {
    p.T[j] = pick({0, 0.5, 1, 1.5, 2, 3, 4.5, 6, 9});
    // X runs from 0 to P + 1.5, so it also takes values below 1, above P and halfway between whole
    // numbers.
    p.X[j] = range(0, P + 1) + pick({0, 0, 0.5});
    p.G[j] = pick({0, 0, 0.5, 1, 1.5, 2, 3});
    // Capped at S - 1: with S=2 a draw of 3 becomes 1, and with S=1 the result is 0.
    if (p.G[j] > S - 1) p.G[j] = S - 1;
    p.phi[j] = pick({0, 1, 1, 2});
    p.psi[j] = pick({0, 1});
    p.omega[j] = pick({0, 1});
    p.tau[j] = pick({0, 1, 2.5});
    p.delta0[j] = pick({0, 0, 1, 1.5, 2, -0.6});
    p.delta1[j] = pick({0, 0.5, 1, -0.5, 1.5});
    p.rho[j] = pick({1, 1, 0.5, 0.75, 0.3});
    for (int l = 0; l < 6; ++l) p.E[j + P * l] = pick({0, 0, 1, 1, 2, 0.5, 1.25});
  }
  // Repeated values in a list weight the draw: here 0 and 1 each come up two times in seven.
  for (double& q : p.Q) q = pick({0, 0, 1, 1, 2, 0.5, 3});
  for (int j = 0; j < P; ++j) {
    for (int k = 0; k < 8; ++k) {
      // k varies fastest, then the column, then j: k=2 in column 3 for j=1 is element 2 + 8 * (3 +
      // 5) = 66.
      p.R[k + 8 * (0 + 5 * j)] = pick({1, 2, 3, 5, 8, 100});
      p.R[k + 8 * (1 + 5 * j)] = pick({0, 1, 1, 2, 3});
      p.R[k + 8 * (2 + 5 * j)] = pick({2, 4, 6, 100});
      p.R[k + 8 * (3 + 5 * j)] = pick({7, -1});
      p.R[k + 8 * (4 + 5 * j)] = pick({9, 0.5});
    }
  }
  for (double& l : p.L) l = pick({1, 1, 1, 0, 0.7, 2, -1});
  // A whole number, so the cast to int in CallKernel loses nothing.
  p.arg4 = range(-5, 5);
  p.arg12 = pick({0, 1.5, -3});
  return p;
}

Arrays ArraysOf(const scihost::CallOutcome& result) {
  if (!result.ok || result.results.size() != 4) throw std::runtime_error(result.message);
  Arrays a;
  a.U = result.results[0].data;
  a.V = result.results[1].data;
  a.W = result.results[2].data;
  a.O = result.results[3].data;
  return a;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return SameSpan(a, b);
}

std::string Differences(const Arrays& got, const Arrays& want) {
  std::string out;
  const auto check = [&](const char* name, const std::vector<double>& g,
                         const std::vector<double>& w) {
    if (SameBits(g, w)) return;
    if (!out.empty()) out += ' ';
    out += name;
  };
  check("U", got.U, want.U);
  check("V", got.V, want.V);
  check("W", got.W, want.W);
  check("O", got.O, want.O);
  // Results taken from a host call have no Y or g, and an empty array here means not compared
  // rather than different.
  if (!got.Y.empty()) check("Y", got.Y, want.Y);
  if (!got.g.empty()) check("g", got.g, want.g);
  return out;
}

std::size_t StackBytesFor(const Params& p) {
  const std::size_t N = p.N, P = p.P, S = p.S, N3 = N * N * N;
  // The 9 covers U once and O eight times; the other terms are V, W, Y and the 8 reals of g. N=2,
  // P=3, S=2 gives 1408 reals, or 11264 bytes before the extra 1 MiB.
  const std::size_t reals = N3 * P * P * S * 9 + N3 * P * S + N * N * P * S + 8 * N * S + 8;
  return 8 * reals + (std::size_t{1} << 20);
}

std::string HostDifferences(scihost::Plugin* plugin, const Params& p, const Arrays& want) {
  const std::size_t before = scihost::StackBytes();
  const std::size_t need = StackBytesFor(p);
  // The stack is only ever enlarged here; a capacity that already suffices is left alone.
  if (need > before && !scihost::SetStackBytes(need)) return "no room on the host's stack";
  const std::vector<scihost::Value> args = p.Args();
  std::vector<scihost::Arg> views;
  for (const scihost::Value& v : args) views.emplace_back(scihost::ArgView::Of(v));
  // The order must match the letters of "UVWO" in the sink, since one index selects from both.
  const std::vector<double>* wanted[4] = {&want.U, &want.V, &want.W, &want.O};
  std::string out;
  scihost::CallOptions options;
  options.resultCount = 4;
  options.sink = [&](int index, const scihost::VarView& r) {
    if (SameSpan(r.data, *wanted[index])) return;
    if (!out.empty()) out += ' ';
    out += "UVWO"[index];
  };
  const scihost::CallOutcome status =
      plugin->CallInWorkspace(plugin->FunctionNumber("topo"), views, {}, options);
  // The sink has compared the results by now, so the old capacity can return whether or not the
  // call succeeded.
  scihost::SetStackBytes(before);
  // On failure the host's message replaces any letters already gathered.
  return status.ok ? out : status.message;
}

}  // namespace topo_test
