// A plain, literal rendering of the topology computation, loop by loop in the
// order the model states it, used as the oracle for the shipped kernel. It
// checks every index against its dimension and gives up on the first one
// that leaves its array.
#pragma once

#include <string>
#include <vector>

#include "sci_host.h"

namespace topo_test {

/// One parameter set of a topo call, with the per-age vectors of P reals.
struct Params {
  int N = 0, P = 0, S = 0;
  std::vector<double> T, X, G, phi, psi, omega, tau;
  std::vector<double> E;  ///< P x 6, E(j, l) at j + P*l
  std::vector<double> delta0, delta1, rho;
  std::vector<double> Q;  ///< 4 x P x 6
  std::vector<double> R;  ///< 8 x 5 x P
  std::vector<double> L;  ///< 4 x 99 x P
  double arg4 = 0;        ///< the unused arguments 4 and 12
  double arg12 = 0;

  /// The 19 host arguments of the call, in order.
  std::vector<scihost::Value> Args() const;
};

/// The six arrays of positions 20 to 25, data only.
struct Arrays {
  std::vector<double> U, V, W, O, Y, g;
};

/// Runs the literal loops. Returns false, with `where` naming the array,
/// when an index would leave its dimension.
bool Reference(const Params& p, bool windowsBuild, Arrays* out, std::string* where = nullptr);

/// A parameter set with every element zero and the shapes of N, P, S.
Params Blank(int N, int P, int S);

/// Reads a parameter set back from the 19 host arguments.
Params FromArgs(const std::vector<scihost::Value>& args);

}  // namespace topo_test
