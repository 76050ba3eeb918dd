// Shared pieces of the topology tests: the two plug-in builds, direct calls
// of their exported kernel on arrays laid out as the host lays them out, and
// parameter sets.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "sci_host.h"
#include "topo_reference.h"

namespace topo_test {

using TopoFn = void (*)(int, int, int, int, int, int, int, int, int, int, int*, double*, double*,
                        double*, double*, double*, double*, double*, double*, double*, double*,
                        double*, double*, double*, double*, double*, double*, double*, double*,
                        double*, double*, double*);

/// Both builds, loaded once per process, with their kernels.
struct Builds {
  scihost::Plugin* linuxBuild = nullptr;
  scihost::Plugin* windowsBuild = nullptr;
  TopoFn topoLinux = nullptr;
  TopoFn topoWindows = nullptr;
};
const Builds& Loaded();

/// The Linux build's kernel compiled without its AVX2 path.
TopoFn PortableKernel();

/// Calls a kernel on zero-filled arrays with the data offsets the host gives
/// positions 20 to 25 and the inputs; every array is its own allocation so
/// that a sanitizer sees an access past it. Each output header starts `shift`
/// words into its allocation, which moves the data's place in a cache line;
/// U and O (which the kernel writes whole) may hold `before` instead of 0.0.
Arrays CallKernel(TopoFn topo, const Params& p, int shift = 0, double before = 0.0);

/// Calls topo through the host and copies the four results into U, V, W, O.
scihost::CallOutcome CallHost(scihost::Plugin* plugin, const Params& p);

/// The shipped realistic set (examples/params/topo-realistic.json).
Params Realistic();
/// A parameter set from a topo request file.
Params FromRequestFile(const std::string& path);

/// A random set inside the contract's shape limits: N + S below 99,
/// reiteration through fewer orders than S; N from 1 to maxN.
Params Random(std::mt19937& rng, int maxN = 7);

/// Element access by the model's indices over the arrays of a parameter set.
struct View {
  const Arrays& r;
  int N, P, S;
  View(const Arrays& arrays, const Params& p) : r(arrays), N(p.N), P(p.P), S(p.S) {}
  double U(int j, int a, int m, int n, int i, int s) const {
    return r.U.at(j + P * (a + N * (m + N * (n + N * (i + P * static_cast<size_t>(s))))));
  }
  double V(int j, int b, int m, int n, int s) const {
    return r.V.at(j + P * (b + N * (m + N * (n + N * static_cast<size_t>(s)))));
  }
  double W(int j, int m, int n, int s) const {
    return r.W.at(j + P * (m + N * (n + N * static_cast<size_t>(s))));
  }
  double O(int k, int j, int a, int m, int n, int i, int s) const {
    return r.O.at(k + 8 * (j + P * (a + N * (m + N * (n + N * (i + P * static_cast<size_t>(s)))))));
  }
};

/// The four results of a successful host call as arrays (Y and g left empty).
Arrays ArraysOf(const scihost::CallOutcome& result);

/// Element-wise equality including the sign of zero and NaN payloads.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b);

/// The arrays of got that are not bit for bit those of want ("U O"), empty
/// when all are; Y and g are compared only where got has them.
std::string Differences(const Arrays& got, const Arrays& want);

/// Calls topo through the host with its results left on the stack and
/// compares them in place with want: the differing results ("U O"), or the
/// host's message when the call fails. The stack is made large enough for
/// the call and given back its capacity after.
std::string HostDifferences(scihost::Plugin* plugin, const Params& p, const Arrays& want);

/// Bytes of the host's stack a call with these counts needs.
std::size_t StackBytesFor(const Params& p);

}  // namespace topo_test
