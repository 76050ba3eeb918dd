// A plant laid out as the host functions take it: topo's 19 arguments, the
// organ weights of qorg and the per-age rows of sizorg.
#include "plant.h"

#include <utility>

namespace pk::plant {

namespace {
using scihost::Value;
}  // namespace

// Flattens the array to one row of all its values whatever its dimensions, so a per-age parameter
// becomes 1 x P.
Value Row(const Array& a) {
  const int n = static_cast<int>(a.data.size());
  return Value::Matrix(1, n, a.data);
}

// The host reads these by position, so the order of the pushes is the contract; ReadTopoRequest
// takes the same positions apart again, counted from 0: vectors at 4 to 10 and 13 to 15, E at 12,
// then Q, R and L.
std::vector<Value> TopoArgs(const Plant& plant) {
  const int N = plant.N(), P = plant.P(), S = plant.S();
  std::vector<Value> args;
  args.push_back(Value::Scalar(N));
  args.push_back(Value::Scalar(P));
  args.push_back(Value::Scalar(S));
  args.push_back(Value::Scalar(0));
  for (Param p : {Param::T, Param::X, Param::G, Param::phi, Param::psi, Param::omega, Param::tau})
    args.push_back(Row(plant[p]));
  args.push_back(Value::Scalar(0));
  Value E = Value::Matrix(P, kZones, std::vector<double>(static_cast<std::size_t>(P) * kZones));
  // Host matrices are column-major: with P = 2, age 1 and zone 3 land at 1 + 2 * 3 = 7.
  for (int j = 0; j < P; ++j)
    for (int l = 0; l < kZones; ++l)
      E.data[static_cast<std::size_t>(j + P * l)] = plant[Param::E].At({j, l});
  args.push_back(std::move(E));
  for (Param p : {Param::delta0, Param::delta1, Param::rho}) args.push_back(Row(plant[p]));
  Value Q = Value::Hyper({kZoneRows, P, kZones});
  for (int j = 0; j < P; ++j)
    for (int y = 0; y < kZoneRows; ++y)
      for (int l = 0; l < kZones; ++l) Q.At({y, j, l}) = plant[Param::Q].At({j, y, l});
  args.push_back(std::move(Q));
  // R has five rows per organ kind here, but the plant holds values for the first three only.
  Value R = Value::Hyper({kOrganKinds, 5, P});
  for (int j = 0; j < P; ++j)
    for (int k = 0; k < kOrganKinds; ++k)
      for (int e = 0; e < 3; ++e) R.At({k, e, j}) = plant[Param::R].At({j, k, e});
  args.push_back(std::move(R));
  Value L = Value::Hyper({kZoneRows, kSteps, P});
  for (int j = 0; j < P; ++j)
    for (int y = 0; y < kZoneRows; ++y)
      for (int x = 0; x < kSteps; ++x) L.At({y, x, j}) = plant[Param::L].At({j, y, x});
  args.push_back(std::move(L));
  return args;
}

Value Weights(const Plant& plant) {
  const int N = plant.N(), P = plant.P();
  Value D = Value::Hyper({kOrganKinds, P, N, N});
  for (int k = 0; k < kAmountKinds; ++k) {
    const double expansion = plant[Param::expansion].data[static_cast<std::size_t>(k)];
    for (int b = 0; b < P; ++b) {
      const double s = plant[Param::strength].At({k, b});
      // A fractional expansion rounds up: 2.5 fills ages 0, 1 and 2, just as 3 does. The weight is
      // the same at every t.
      for (int age = 0; age < N && age < expansion; ++age)
        for (int t = 0; t < N; ++t) D.At({k, b, age, t}) = s;
    }
  }
  return D;
}

}  // namespace pk::plant
