/*
 * Computes U, V, W, O, Y and g with plain nested loops, as the expected values for the kernel
 * tests, and converts Params to and from the 19-value argument list. Reference goes from the last
 * age down to age 0 and, within an age, through rising n and m, because an element adds in results
 * of later ages, smaller counts or the next order. The multi-dimensional arrays are reached
 * through Arr, whose instances share one flag for a bad index; once it is set, Reference returns
 * false with partly filled output. The tests compare bits, so the order of the floating-point
 * additions is part of the result.
 */
#include "topo_reference.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace topo_test {

namespace {

// An array with its dimensions; an index outside a dimension raises `bad`
// and reads or writes a scratch cell instead.
struct Arr {
  std::vector<double>* data;
  std::vector<int> dims;
  bool* bad;
  std::string* where;
  const char* name;
  double scratch = 0;

  // The first index varies fastest: in E with P = 2, element (1, 3) lies at 1 + 3 * 2 = 7.
  // Checking each dimension separately catches an index that would otherwise land in a
  // neighbouring column.
  double& operator()(std::initializer_list<long long> idx) {
    long long flat = 0, stride = 1;
    int d = 0;
    for (long long i : idx) {
      if (i < 0 || i >= dims[d]) {
        if (!*bad && where) *where = name;
        *bad = true;
        // Clearing the cell keeps a value written by one bad access from being read by the next.
        return scratch = 0;
      }
      flat += i * stride;
      stride *= dims[d];
      ++d;
    }
    return (*data)[flat];
  }
};

int trunc_(double x) { return static_cast<int>(x); }
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int nearest(double x) { return x >= 0 ? trunc_(x + 0.5) : trunc_(x - 0.5); }
int floor_(double x) { return static_cast<int>(std::floor(x)); }

}  // namespace

// With L all zero, organs of kinds 0, 1, 3 and 4 and laterals are absent until the caller sets
// their entries.
Params Blank(int N, int P, int S) {
  Params p;
  p.N = N;
  p.P = P;
  p.S = S;
  for (auto* v : {&p.T, &p.X, &p.G, &p.phi, &p.psi, &p.omega, &p.tau, &p.delta0, &p.delta1,
                  &p.rho})
    v->assign(P, 0.0);
  p.E.assign(6 * P, 0.0);
  p.Q.assign(4 * P * 6, 0.0);
  p.R.assign(8 * 5 * P, 0.0);
  p.L.assign(4 * 99 * P, 0.0);
  return p;
}

// The order here must stay in step with FromArgs, which reads the values back by position.
std::vector<scihost::Value> Params::Args() const {
  using scihost::Value;
  const auto col = [](const std::vector<double>& v) {
    return Value::Matrix(static_cast<int>(v.size()), 1, v);
  };
  return {Value::Scalar(N),
          Value::Scalar(P),
          Value::Scalar(S),
          Value::Scalar(arg4),
          col(T),
          col(X),
          col(G),
          col(phi),
          col(psi),
          col(omega),
          col(tau),
          Value::Scalar(arg12),
          Value::Matrix(P, 6, E),
          col(delta0),
          col(delta1),
          col(rho),
          Value::Hyper({4, P, 6}, Q),
          Value::Hyper({8, 5, P}, R),
          Value::Hyper({4, 99, P}, L)};
}

// An empty N, P or S throws through at(0), while an empty arg4 or arg12 reads as 0. Array lengths
// are not checked against P.
Params FromArgs(const std::vector<scihost::Value>& args) {
  if (args.size() != 19) throw std::runtime_error("topo takes 19 arguments");
  Params p;
  p.N = static_cast<int>(args[0].data.at(0));
  p.P = static_cast<int>(args[1].data.at(0));
  p.S = static_cast<int>(args[2].data.at(0));
  p.arg4 = args[3].data.empty() ? 0 : args[3].data[0];
  std::vector<double>* per[] = {&p.T, &p.X, &p.G, &p.phi, &p.psi, &p.omega, &p.tau};
  for (int k = 0; k < 7; ++k) *per[k] = args[4 + k].data;
  p.arg12 = args[11].data.empty() ? 0 : args[11].data[0];
  p.E = args[12].data;
  p.delta0 = args[13].data;
  p.delta1 = args[14].data;
  p.rho = args[15].data;
  p.Q = args[16].data;
  p.R = args[17].data;
  p.L = args[18].data;
  return p;
}

// Each age overwrites g and Y, so on success they hold the values of age 0, Y those of its last n.
bool Reference(const Params& prm, bool windowsBuild, Arrays* out, std::string* where) {
  const int N = prm.N, P = prm.P, S = prm.S, K = 8;
  out->U.assign(static_cast<size_t>(N) * N * N * P * P * S, 0.0);
  out->V.assign(static_cast<size_t>(N) * N * N * P * S, 0.0);
  out->W.assign(static_cast<size_t>(N) * N * P * S, 0.0);
  out->O.assign(static_cast<size_t>(K) * N * N * N * P * P * S, 0.0);
  out->Y.assign(static_cast<size_t>(K) * N * S, 0.0);
  out->g.assign(8, 0.0);
  bool bad = false;
  Arr U{&out->U, {P, N, N, N, P, S}, &bad, where, "U"};
  Arr V{&out->V, {P, N, N, N, S}, &bad, where, "V"};
  Arr W{&out->W, {P, N, N, S}, &bad, where, "W"};
  Arr O{&out->O, {K, P, N, N, N, P, S}, &bad, where, "O"};
  Arr Y{&out->Y, {K, N, S}, &bad, where, "Y"};
  auto Qv = prm.Q, Rv = prm.R, Lv = prm.L, Ev = prm.E;
  Arr Q{&Qv, {4, P, 6}, &bad, where, "Q"};
  Arr R{&Rv, {K, 5, P}, &bad, where, "R"};
  Arr L{&Lv, {4, 99, P}, &bad, where, "L"};
  Arr E{&Ev, {P, 6}, &bad, where, "E"};
  std::vector<double>& g = out->g;
  const std::vector<double>&T = prm.T, &X = prm.X, &G = prm.G, &phi = prm.phi, &psi = prm.psi,
  &omega = prm.omega, &tau = prm.tau, &delta0 = prm.delta0, &delta1 = prm.delta1,
  &rho = prm.rho;

  double Lambda[6] = {0, 0, 0, 0, 0, 0};
  double acc[100] = {};
  // Lambda has 6 entries and acc has 100, so larger sets are refused before either is indexed.
  if (P > 6 || S > 100) return false;

  // Lambda adds up T along the chain of continuations. Going from the last age down, a higher
  // target already holds its full sum: T = {1, 5} with X = {2, 0} gives {6, 5}.
  for (int j = 0; j < P; j++) Lambda[j] = T[j];
  for (int j = P - 1; j >= 0; j--)
    if (X[j] > j + 1 && X[j] <= P) Lambda[j] = Lambda[j] + Lambda[trunc_(X[j]) - 1];

  for (int j = P - 1; j >= 0; j--) {
    // Step 1.
    for (int k = 0; k < 8; k++) {
      // With E = 2 and 0.5 in zones 2 and 5 and Q(0, j, l) = l + 1, kind 0 gets 2 * 3 + 0.5 * 6 =
      // 9.
      double sum = 0;
      for (int l = 0; l < 6; l++) {
        if (k == 0 || k == 1) sum += E({j, l}) * Q({0, j, l});
        if (k == 2) sum += E({j, l});
        if (k == 3) sum += E({j, l}) * Q({1, j, l});
        if (k == 4) sum += E({j, l}) * Q({2, j, l});
      }
      g[k] = k >= 5 ? 1.0 : sum;
    }
    for (int n = 0; n < N; n++) {
      // Step 2.
      for (int k = 0; k < K; k++)
        for (int a = 0; a <= n; a++)
          for (int s = 0; s < S; s++) Y({k, a, s}) = 0;
      // Step 3.
      for (int s = 0; s < S; s++) {
        for (int k = 0; k < K; k++) {
          for (int a = 0; a <= n; a++) {
            // L is read before the R window is tested, so an index beyond its 99 steps rejects the
            // set even where the window would exclude the organ.
            int f;
            if (k == 0 || k == 1)
              f = trunc_(L({0, n - a, j}));
            else if (k == 3)
              f = trunc_(L({1, windowsBuild ? n - a + 1 : n - a + 1 + s, j}));
            else if (k == 4)
              f = trunc_(L({2, windowsBuild ? n - a + 1 : n - a + 1 + s, j}));
            else
              f = 1;
            // x is the creation step, t the current cycle and p the unit's age, all counted from
            // 1, so x + p = t + 1: n = 3, a = 1 gives 3, 4 and 2.
            int x = n - a + 1, t = n + 1, p = a + 1;
            double R0 = R({k, 0, j}), R1 = R({k, 1, j}), R2 = R({k, 2, j});
            if (R1 <= x && x < R2 + R0 - 1 && f != 0) {
              // These tests run in order and a later one overrides an earlier one. With T = 10, R0
              // = 3 and t = 5, p = 3 keeps g and p = 4 gives 0.
              if (t < R0 && t - T[j] < p) Y({k, a, s}) = g[k];
              if (R0 <= t && t < T[j]) Y({k, a, s}) = R0 < p ? 0 : g[k];
              if (T[j] <= t && t < T[j] + R0) {
                if (t - T[j] < p)
                  Y({k, a, s}) = R0 < p ? 0 : g[k];
                else
                  Y({k, a, s}) = 0;
              }
              // Whatever the outer window let in, x >= R2 ends at zero here.
              if (T[j] + R0 <= t || R2 <= x) Y({k, a, s}) = 0;
            }
          }
        }
      }
      for (int m = 0; m <= n; m++) {
        // Step 4.
        for (int s = 0; s < S; s++) {
          for (int k = 0; k < K; k++)
            for (int a = 0; a <= m; a++) O({k, j, a, m, n, j, s}) = Y({k, a, s});
          for (int b = 0; b <= m; b++) {
            // V starts as a running sum of kind 0 over the units up to b.
            double sum = 0;
            for (int a = 0; a <= b; a++) sum += O({0, j, a, m, n, j, s});
            V({j, b, m, n, s}) = sum;
          }
        }
        // Step 5.
        for (int s = 0; s < S; s++) acc[s] = 0;
        // Step 6.
        int t = n + 1;
        // Once T has passed, only the last units are the age's own: n = m = 5 and T = 2 leave
        // units 4 and 5.
        if (trunc_(T[j]) < t) {
          if (n - trunc_(T[j]) + 1 < m + 1)
            for (int a = trunc_(n - T[j] + 1); a <= m; a++)
              for (int s = 0; s < S; s++) U({j, a, m, n, j, s}) = 1;
          int x = trunc_(X[j]);
          if (x <= P && x >= j + 1) {
            int ip = x - 1;
            int nu = m + 1;
            // The continuation covers the units before the own ones: n = m = 5 and T = 2 give nu =
            // 4, read at (3, 3). If an age with T >= 1 continues as itself, mu is at most n - 1,
            // so that element is finished.
            if (t - T[j] < nu) nu = trunc_(t - T[j]);
            if (nu > 0) {
              int mu = nu - 1;
              for (int a = 0; a < N; a++)
                for (int i = 0; i < P; i++)
                  for (int s = 0; s < S; s++) U({j, a, m, n, i, s}) += U({ip, a, mu, mu, i, s});
              for (int k = 0; k < K; k++)
                for (int a = 0; a < N; a++)
                  for (int i = 0; i < P; i++)
                    for (int s = 0; s < S; s++)
                      O({k, j, a, m, n, i, s}) += O({k, ip, a, mu, mu, i, s});
              // With T = 1 this test becomes m > n, which never holds, so V gets no continuation
              // share.
              for (int s = 0; s < S; s++)
                if (m - 1 + trunc_(T[j]) - n > 0)
                  for (int b = trunc_(n - T[j] + 1); b <= m; b++)
                    V({j, b, m, n, s}) += V({ip, mu, mu, mu, s});
              for (int s = 0; s < S; s++) W({j, m, n, s}) += W({ip, mu, mu, s});
            }
          }
        } else {
          for (int a = 0; a <= m; a++)
            for (int s = 0; s < S; s++) U({j, a, m, n, j, s}) = 1;
        }
        // Step 7.
        int h0 = n - trunc_(T[j]) + 1 > 0 ? trunc_(t - T[j] + 1) : 1;
        for (int h = h0 - 1; h <= m; h++) {
          for (int i = j + 1; i <= P - 1; i++) {
            int beta = h - h0 + 1;
            // With beta = 2, delta1 = 0.5, delta0 = 1 and T >= 2, the first rule gives 2; the
            // second gets -1 and falls back to delta0, 1.
            double d;
            if (phi[j] == 0) {
              d = nearest(beta * delta1[i] + delta0[i]);
            } else {
              d = nearest(beta * (delta1[i] - 1));
              if (beta > T[i]) d = d + beta - T[i];
              if (d >= 0)
                d = d + delta0[i];
              else
                d = delta0[i];
            }
            // A negative d can push u past N; if the tests below pass, the read then rejects the
            // set.
            int u = floor_((h - d) * rho[i]);
            int z = u;
            if (trunc_(h + Lambda[j] - (m + 1)) < Lambda[i] && phi[j] == 1)
              z = floor_((t + Lambda[i] - Lambda[j] - d) * rho[i]);
            if (u > 0 && z > 0 && (z <= T[i] + tau[i] || omega[i] != 1) &&
                trunc_(L({3, m - h, j})) != 0) {
              // A zero w is still multiplied through, so an infinite term becomes NaN; step 8
              // skips a zero weight instead.
              double w = E({j, i}) * Q({3, j, i});
              for (int b = 0; b <= u - 1; b++)
                for (int i2 = i; i2 <= P - 1; i2++)
                  for (int s = 0; s < S; s++)
                    U({j, b, m, n, i2, s}) += w * U({i, b, u - 1, z - 1, i2, s});
              for (int k = 0; k < K; k++)
                for (int b = 0; b <= u - 1; b++)
                  for (int i2 = i; i2 <= P - 1; i2++)
                    for (int s = 0; s < S; s++)
                      O({k, j, b, m, n, i2, s}) += w * O({k, i, b, u - 1, z - 1, i2, s});
              // V collects one term for each q: t = 6, T = 2 and u = 5 add those for q = 4 and 5.
              for (int q = std::max(1, trunc_(t - T[j])); q <= u; q++) {
                int z2;
                if (Lambda[i] <= trunc_(q + Lambda[j] - (m + 1)) || phi[j] != 1)
                  z2 = q;
                else
                  z2 = trunc_(t + Lambda[i] - Lambda[j]);
                for (int s = 0; s < S; s++)
                  V({j, h, m, n, s}) += w * V({i, q - 1, q - 1, z2 - 1, s});
              }
              for (int s = 0; s < S; s++) acc[s] += w * W({i, u - 1, u - 1, s});
            }
          }
        }
        // Step 8.
        double w = E({j, j}) * Q({3, j, j});
        // Reiteration reads the same age at order r + 1, so G = 1.5 runs r = 0 and 1 and needs S
        // >= 3.
        if (G[j] > 0 && w != 0) {
          int h1 = std::max(1, trunc_(t - T[j] + 1));
          int h2 = std::max(1, trunc_(t - T[j]));
          for (int h = h1; h <= m + 1; h++) {
            for (int r = 0; r == 0 || r < G[j]; r++) {
              // beta starts at -1 while t - T is below 1, and at 0 afterwards, because h1 is then
              // h2 + 1.
              int beta = h - h2 - 1;
              double d = nearest(beta * delta1[j] + delta0[j]);
              int u = floor_((h - 1 - d) * rho[j]);
              // When z becomes n + 1 and u <= m, the element read is (u - 1, n), which the rising
              // loop over m has already finished.
              int z = u;
              if (trunc_(u + Lambda[j] - (m + 1)) < Lambda[j] && psi[j] == 1) z = n + 1;
              // The life limit is applied to u here, whereas step 7 applies it to z.
              if (u > 0 && z > 0 && (omega[j] != 1 || u <= T[j] + tau[j]) &&
                  trunc_(L({3, m - h + 1, j})) != 0) {
                for (int b = 0; b <= u - 1; b++)
                  for (int i2 = j; i2 <= P - 1; i2++)
                    U({j, b, m, n, i2, r}) += w * U({j, b, u - 1, z - 1, i2, r + 1});
                for (int k = 0; k <= 7; k++)
                  for (int b = 0; b <= u - 1; b++)
                    for (int i2 = j; i2 <= P - 1; i2++)
                      O({k, j, b, m, n, i2, r}) += w * O({k, j, b, u - 1, z - 1, i2, r + 1});
                for (int q = h2; q <= u; q++) {
                  int z2;
                  if (Lambda[j] <= trunc_(q + Lambda[j] - (m + 1)) || psi[j] != 1)
                    z2 = q;
                  else
                    z2 = n + 1;
                  V({j, h - 1, m, n, r}) += w * V({j, q - 1, q - 1, z2 - 1, r + 1});
                }
                acc[r] += w * W({j, u - 1, u - 1, r + 1});
              }
              // Leaving at the first order outside S also keeps a larger r from indexing past the
              // end of acc.
              if (bad) return false;
            }
          }
        }
        // Step 9.
        for (int s = 0; s < S; s++) {
          // If V is 2 and 4 for two units and nothing else contributes, W is 6. W already holds
          // the continuation's total, and acc those of the laterals and reiterations.
          double sum = 0;
          for (int b = 0; b <= m; b++) sum += V({j, b, m, n, s});
          W({j, m, n, s}) = sum + W({j, m, n, s}) + acc[s];
        }
        if (bad) return false;
      }
    }
    // Position 25 holds g; Y is position 24.
  }
  // Step 10.
  for (int s = 0; s < S; s++)
    for (int i = 0; i < P; i++)
      for (int n = 0; n < N; n++)
        for (int m = 0; m < N; m++)
          for (int a = 0; a < N; a++)
            for (int j = 0; j < P; j++) O({5, j, a, m, n, i, s}) = O({0, j, a, m, n, i, s});
  // Kind 5 was accumulated with g = 1 until the copy above replaced it with kind 0.
  return !bad;
}

}  // namespace topo_test
