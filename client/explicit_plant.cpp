/*
 * Turns a plant's parameters into an explicit list of growth units and axes. Builder::Impl first
 * records, per substructure (age, size, cycle, order), the ordered parts that make it up, in a
 * counting pass and then a storing pass that share Build. Grow and Count walk those parts
 * recursively from the stem's node of the wanted cycle and round mean organ and lateral numbers to
 * whole ones by rank, while Expected sums the same parts unrounded. A part reads only the parts
 * its target had when it was added, so the order in which Build fills the nodes is part of the
 * result.
 */
#include "explicit_plant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "topo_arithmetic.h"

namespace pk::grow {

namespace {

using plant::Param;

using plant::detail::Floor;
using plant::detail::Nearest;
using plant::detail::Real;
using plant::detail::Trunc;

// Own and Continuation add units to the axis being expanded; Lateral and Reiteration open new axes
// on it.
enum class PartKind : std::uint8_t { Own, Continuation, Lateral, Reiteration };

// One part of a substructure. A target of -1 is a substructure topo never
// writes (it reads as zeros).
struct Part {
  PartKind kind;
  std::int8_t zone = -1;      // age of the laterals' buds
  std::int16_t at = 0;        // unit age of the bearing units
  std::int32_t target = -1;
  // Fixed when the part is stored. Parts the target gains later are not read, and since a part can
  // only reach parts stored before it, the recursion over parts ends.
  std::uint32_t prefix = 0;   // parts of the target read
  // An exclusive upper bound; nested parts take the smaller of their own bound and the one passed
  // down.
  std::int16_t below = 0;     // unit ages read: 0 .. below - 1
  double weight = 1;
};

struct Node {
  std::vector<Part> parts;
  // m + 1 means no own units. Own organs at ages under firstUnit are still realised, on units
  // flagged kPhantom.
  std::int16_t firstUnit = 0;  // own units at unit ages firstUnit .. m
};

// F(y) = floor(y x + phase): a unit of rank c carries F(c + 1) - F(c). A
// real, range-checked by the caller before it becomes a count.
double ByRank(double x, std::uint32_t rank, double phase) {
  // A whole x is given unchanged to each rank, negative ones as 0. An infinite x also passes here,
  // which is why callers test the range before casting.
  if (x == std::floor(x)) return x > 0 ? x : 0;
  if (!(x > 0)) return 0;
  const double c = rank;
  // The differences telescope, so consecutive ranks with the same x total within one of count
  // times x. With x = 1.5 and phase 0.25, ranks 0, 1 and 2 get 1, 2 and 1: 4 in place of 4.5.
  return std::floor((c + 1) * x + phase) - std::floor(c * x + phase);
}

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string Megabytes(double bytes) {
  // Rounded up, so that a need just over a limit of whole megabytes does not print as that same
  // limit.
  return std::to_string(static_cast<long long>(std::ceil(bytes / (1 << 20)))) + " MB";
}

// A well-mixed 64-bit value of a and b (splitmix64's finaliser).
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t z = a ^ (b + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The phase in [0, 1) of one count (an organ kind, a lateral zone) on an axis.
double Phase(std::uint64_t axis, std::uint64_t what) {
  // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53 and
  // never rounds up to 1.
  return static_cast<double>(Mix(axis, what) >> 11) * 0x1.0p-53;
}

}  // namespace

struct Builder::Impl {
  const plant::Plant p;
  int N, P, S;
  bool windows;
  // Age j's T plus the lambda of the age its X leads to; Build fills it.
  double lambda[plant::kMaxAges] = {};
  std::vector<Node> nodes;              // (j, m, n, s)
  std::vector<double> own;              // Y(k, a, s) for (j, n): [(j * N + n) * S + s][a][k]

  std::size_t bytes = 0;                // held: nodes, their parts and own
  // Being non-empty is also the flag that makes Build count instead of store (see Counting).
  std::vector<std::uint32_t> partCounts;  // counting the parts: per node; empty once built

  Impl(const plant::Plant& plant, std::size_t maxBytes)
      : p(plant), N(plant.N()), P(plant.P()), S(plant.S()),
        windows(plant.build == scihost::Build::Windows) {
    // The parts are counted first, so that nothing large is held before
    // the whole is known to fit.
    const std::size_t nodeCount = static_cast<std::size_t>(P) * N * N * S;
    const std::size_t ownCount = static_cast<std::size_t>(P) * N * S * N * kKinds;
    // Summed in double, and compared with the limit before anything is allocated. N = 60, P = 6, S
    // = 3 gives 64800 nodes.
    const double fixed = static_cast<double>(nodeCount) * (sizeof(Node) + sizeof(std::uint32_t)) +
                         static_cast<double>(ownCount) * sizeof(double);
    if (fixed > static_cast<double>(maxBytes)) Refuse(fixed, 0, maxBytes);
    partCounts.assign(nodeCount, 0);
    // First pass: partCounts is filled, so Add only counts. Both passes must make the same Add
    // calls, or the reservations below no longer match.
    Build();
    double parts = 0;
    for (std::uint32_t c : partCounts) parts += c;
    const double need = fixed + parts * sizeof(Part);
    if (need > static_cast<double>(maxBytes)) Refuse(need, parts, maxBytes);
    nodes.resize(nodeCount);
    // Reserving the exact counts keeps the vectors from growing by doubling, which would take more
    // memory than was checked against maxBytes.
    for (std::size_t k = 0; k < nodeCount; ++k) nodes[k].parts.reserve(partCounts[k]);
    // Frees the counters and, by emptying them, switches Counting() off, so the next Build stores.
    // It has to come after the reservations, which read them.
    std::vector<std::uint32_t>().swap(partCounts);
    own.assign(ownCount, 0.0);
    bytes = static_cast<std::size_t>(need);
    Build();
  }

  [[noreturn]] void Refuse(double need, double parts, std::size_t maxBytes) const {
    // The number of parts is named only when it is known; the first check passes 0 because nothing
    // has been counted yet.
    throw TooLarge("the explicit plant's substructures (N = " + std::to_string(N) + ", P = " + std::to_string(P) +
                   ", S = " + std::to_string(S) + (parts > 0 ? ", " + Number(parts) + " parts" : std::string()) +
                   ") would take " + Megabytes(need) + ", more than the " + Megabytes(static_cast<double>(maxBytes)) +
                   " a grow may hold");
  }
  bool Counting() const { return !partCounts.empty(); }

  double V(Param q, int j) const { return p[q].data[static_cast<std::size_t>(j)]; }
  // Steps outside the table read as absent, so callers may pass negative or too large steps.
  double Presence(int y, long long x, int j) const {
    if (x < 0 || x >= plant::kSteps) return 0;
    return p[Param::L].At({j, y, static_cast<int>(x)});
  }
  // m runs fastest, then n, j and s. With N = 10 and P = 6, (j, m, n, s) = (1, 2, 3, 1) gives ((1
  // * 6 + 1) * 10 + 3) * 10 + 2 = 732. Coordinates and the age and order decoded in Expand undo
  // this layout and must change with it.
  std::size_t Index(int j, int m, int n, int s) const {
    return ((static_cast<std::size_t>(s) * P + j) * N + n) * N + m;
  }
  // Gives -1 for a size larger than its cycle, a cycle past N or an order past S - 1. Such a part
  // is still recorded, but it expands to nothing.
  int Target(int j, long long m, long long n, int s) const {
    if (m < 0 || n < 0 || m > n || n >= N || s >= S) return -1;
    return static_cast<int>(Index(j, static_cast<int>(m), static_cast<int>(n), s));
  }
  double& Own(int j, int n, int s, int a, int k) {
    return own[((((static_cast<std::size_t>(j) * N + n) * S + s) * N) + a) * kKinds + k];
  }
  double Own(int j, int n, int s, int a, int k) const {
    return own[((((static_cast<std::size_t>(j) * N + n) * S + s) * N) + a) * kKinds + k];
  }

  void Build() {
    // Set afresh in each pass, since the loop below adds to it and Build runs twice.
    for (int j = 0; j < P; ++j) lambda[j] = V(Param::T, j);
    for (int j = P - 1; j >= 0; --j) {
      const double x = V(Param::X, j);
      // X counts ages from 1. Going from the last age down means the lambda added is already
      // complete: T = {5, 4} with X = 2 for the first age gives lambda[0] = 9.
      if (x > j + 1 && x <= P) lambda[j] += lambda[Trunc(x) - 1];
    }
    // Ages go down, and cycles and sizes go up, so that the higher ages a part points at are
    // already filled when Add takes the prefix.
    for (int j = P - 1; j >= 0; --j) {
      // The mean number of each organ kind on one own unit: kinds 0, 1, 3 and 4 sum E times a row
      // of Q over the zones, kind 2 sums E alone, and kinds 5 to 7 are fixed at 1.
      double g[kKinds] = {};
      for (int l = 0; l < plant::kZones; ++l) {
        const double e = p[Param::E].At({j, l});
        g[0] += e * p[Param::Q].At({j, 0, l});
        g[2] += e;
        g[3] += e * p[Param::Q].At({j, 1, l});
        g[4] += e * p[Param::Q].At({j, 2, l});
      }
      g[1] = g[0];
      g[5] = g[6] = g[7] = 1;
      for (int n = 0; n < N; ++n) {
        // The organ table has a fixed size and is allocated only after counting, so the first pass
        // must not touch it.
        if (!Counting()) OwnTable(j, n, g);
        for (int m = 0; m <= n; ++m) Substructure(j, m, n);
      }
    }
  }

  // Step 3: the organs on the own units of age j at cycle n.
  void OwnTable(int j, int n, const double* g) {
    const double T = V(Param::T, j);
    for (int s = 0; s < S; ++s) {
      for (int k = 0; k < kKinds; ++k) {
        const double R0 = p[Param::R].At({j, k, 0}), R1 = p[Param::R].At({j, k, 1}),
                     R2 = p[Param::R].At({j, k, 2});
        for (int a = 0; a <= n; ++a) {
          // The conditions count from 1 while n and a count from 0: n = 9 and a = 2 give x = 8, t
          // = 10 and pa = 3.
          const long long x = n - a + 1, t = n + 1, pa = a + 1;
          // Leaving early keeps the 0 the table was assigned with.
          if (!(R1 <= Real(x) && Real(x) < R2 + R0 - 1)) continue;
          double f = 1;
          if (k <= 1) f = Presence(0, n - a, j);
          else if (k == 3 || k == 4) f = Presence(k - 2, n - a + 1 + (windows ? 0 : s), j);
          if (Trunc(f) == 0) continue;
          double y = 0;
          // The tests run in sequence and a later one overwrites an earlier result, so their order
          // matters. With R0 = 2, T = 5 and t = 6, only the third applies: t - T = 1 < pa and pa
          // <= 2 leave g[k] on pa = 2 alone, if R1 and R2 admit its x of 5.
          if (Real(t) < R0 && Real(t) - T < Real(pa)) y = g[k];
          if (R0 <= Real(t) && Real(t) < T) y = R0 < Real(pa) ? 0 : g[k];
          if (T <= Real(t) && Real(t) < T + R0)
            y = Real(t) - T < Real(pa) ? (R0 < Real(pa) ? 0 : g[k]) : 0;
          if (T + R0 <= Real(t) || R2 <= Real(x)) y = 0;
          Own(j, n, s, a, k) = y;
        }
      }
      // Kind 5 of the counts is kind 0 (topo's last step).
      for (int a = 0; a <= n; ++a) Own(j, n, s, a, 5) = Own(j, n, s, a, 0);
    }
  }

  void Add(int j, int m, int n, int s, Part part) {
    if (Counting()) {
      ++partCounts[Index(j, m, n, s)];
      return;
    }
    // The target's size at this moment is what an in-place computation would have read: nothing if
    // the target is not filled yet, and a partial list if it is still being filled.
    if (part.kind != PartKind::Own && part.target >= 0)
      part.prefix = static_cast<std::uint32_t>(nodes[static_cast<std::size_t>(part.target)].parts.size());
    nodes[Index(j, m, n, s)].parts.push_back(part);
  }

  // Steps 4 to 8 for (j, m, n), every order, in the kernel's order.
  void Substructure(int j, int m, int n) {
    const double T = V(Param::T, j);
    const long long truncT = Trunc(T), t = n + 1;
    // Steps 4 and 6.1: own units and their organs.
    long long first = 0;
    // The oldest T ages are the axis's own and the younger ones belong to the continuation. With n
    // = 9 and T = 4, m = 9 gives first = 6 (ages 6 to 9), m = 8 gives ages 6 to 8, and m = 5 gives
    // first = 6 = m + 1, so no own units.
    if (truncT < t) first = n - truncT + 1 < m + 1 ? Trunc(Real(n) - T + 1) : m + 1;
    for (int s = 0; s < S; ++s) {
      if (!Counting())
        nodes[Index(j, m, n, s)].firstUnit = static_cast<std::int16_t>(std::clamp<long long>(first, 0, m + 1));
      // Added even when there are no own units, because organs can still lie on these ages.
      Add(j, m, n, s, Part{PartKind::Own});
    }
    // Step 6.2: the continuation.
    if (truncT < t) {
      const long long x = Trunc(V(Param::X, j));
      if (x <= P && x >= j + 1) {
        const int next = static_cast<int>(x - 1);
        // The size left for the continuation, capped at m + 1. With n = 9, T = 4 and m = 9, nu is
        // 6 and the target is size 5 at cycle 5, which covers ages 0 to 5 just under the own
        // units.
        long long nu = m + 1;
        if (Real(t) - T < Real(nu)) nu = Trunc(Real(t) - T);
        if (nu > 0)
          for (int s = 0; s < S; ++s) {
            Part part{PartKind::Continuation};
            part.target = Target(next, nu - 1, nu - 1, s);
            part.below = static_cast<std::int16_t>(N);
            Add(j, m, n, s, part);
          }
      }
    }
    // Step 7: laterals of higher ages.
    const double Lj = lambda[j];
    const double phi = V(Param::phi, j);
    // h0 counts from 1, so the loop starts at the youngest own unit and beta counts up from 0
    // there. For n = 9 and T = 4, h0 is 7, h starts at 6 and h = 9 has beta = 3.
    const long long h0 = n - truncT + 1 > 0 ? Trunc(Real(t) - T + 1) : 1;
    for (long long h = h0 - 1; h <= m; ++h) {
      for (int i = j + 1; i < P; ++i) {
        const long long beta = h - h0 + 1;
        double d;
        if (phi == 0) {
          // d is the delay before the bud starts. If phi is 0 it is linear in beta; otherwise it
          // grows with delta1 - 1, gains beta - T once beta passes the bud's T, and never falls
          // below delta0. For beta = 3, delta1 = 2, T = 2 and delta0 = 1, that is 3 + 1 + 1 = 5.
          d = Real(Nearest(Real(beta) * V(Param::delta1, i) + V(Param::delta0, i)));
        } else {
          d = Real(Nearest(Real(beta) * (V(Param::delta1, i) - 1)));
          if (Real(beta) > V(Param::T, i)) d = d + Real(beta) - V(Param::T, i);
          d = d >= 0 ? d + V(Param::delta0, i) : V(Param::delta0, i);
        }
        // u is the lateral's size and z the cycle it is read at, both counted from 1. With h = 6,
        // d = 1 and rho = 0.5, u is 2.
        const long long u = Floor((Real(h) - d) * V(Param::rho, i));
        long long z = u;
        if (Real(Trunc(Real(h) + Lj - Real(m + 1))) < lambda[i] && phi == 1)
          z = Floor((Real(t) + lambda[i] - Lj - d) * V(Param::rho, i));
        // A bud that has not grown yet adds nothing; with omega equal to 1, neither does one whose
        // z is past T + tau.
        if (!(u > 0 && z > 0 && (Real(z) <= V(Param::T, i) + V(Param::tau, i) || V(Param::omega, i) != 1)))
          continue;
        if (Trunc(Presence(3, m - h, j)) == 0) continue;
        const double w = p[Param::E].At({j, i}) * p[Param::Q].At({j, 3, i});
        if (w == 0) continue;
        for (int s = 0; s < S; ++s) {
          Part part{PartKind::Lateral};
          part.zone = static_cast<std::int8_t>(i);
          part.at = static_cast<std::int16_t>(h);
          part.target = Target(i, u - 1, z - 1, s);
          // The target has sizes 0 to u - 1, so u is the number of unit ages it may give.
          part.below = static_cast<std::int16_t>(std::min<long long>(u, N));
          part.weight = w;
          Add(j, m, n, s, part);
        }
      }
    }
    // Step 8: reiteration, bearing unit age outside, order inside.
    const double G = V(Param::G, j);
    const double w = p[Param::E].At({j, j}) * p[Param::Q].At({j, 3, j});
    if (!(G > 0 && w != 0)) return;
    // Here h counts from 1 and the bearing unit's age is h - 1. For t = 10 and T = 4, h1 is 7, h2
    // is 6 and beta starts at 0; while t <= T both are 1 and beta starts at -1.
    const long long h1 = std::max(1LL, Trunc(Real(t) - T + 1));
    const long long h2 = std::max(1LL, Trunc(Real(t) - T));
    for (long long h = h1; h <= m + 1; ++h) {
      const long long beta = h - h2 - 1;
      const double d = Real(Nearest(Real(beta) * V(Param::delta1, j) + V(Param::delta0, j)));
      const long long u = Floor((Real(h - 1) - d) * V(Param::rho, j));
      long long z = u;
      // With psi equal to 1 the target may be read at the current cycle n, whose nodes of this age
      // are still being filled; the prefix taken in Add settles what is seen.
      if (Real(Trunc(Real(u) + Lj - Real(m + 1))) < Lj && V(Param::psi, j) == 1) z = n + 1;
      if (!(u > 0 && z > 0 && (V(Param::omega, j) != 1 || Real(u) <= T + V(Param::tau, j)))) continue;
      if (Trunc(Presence(3, m - h + 1, j)) == 0) continue;
      // Runs at least once and accepts a fractional G: 2.5 gives r = 0, 1 and 2.
      for (int r = 0; r == 0 || r < G; ++r) {
        // Order r reads order r + 1, so the last order S - 1 has no reiteration.
        if (r + 1 >= S) break;
        Part part{PartKind::Reiteration};
        part.zone = static_cast<std::int8_t>(j);
        part.at = static_cast<std::int16_t>(h - 1);
        part.target = Target(j, u - 1, z - 1, r + 1);
        part.below = static_cast<std::int16_t>(std::min<long long>(u, N));
        part.weight = w;
        Add(j, m, n, r, part);
      }
    }
  }

  // Coordinates of a node from its index.
  void Coordinates(std::size_t index, int* j, int* m, int* n, int* s) const {
    *m = static_cast<int>(index % N);
    index /= N;
    *n = static_cast<int>(index % N);
    index /= N;
    *j = static_cast<int>(index % P);
    *s = static_cast<int>(index / P);
  }

  // ---- Realising the plant ------------------------------------------------
  //
  // One traversal in two modes: it builds the plant, or only counts it,
  // keeping each unit's rank (what the traversal reads back), so that a
  // grow knows what a cycle takes before it holds any of it.

  struct Walk {
    Plant* plant = nullptr;             // built into; null when counting
    // Counting stores no units, yet a lateral's number depends on its bearer's rank, so the ranks
    // alone are kept, indexed by unit id.
    std::vector<std::uint32_t> ranks;   // counting: each unit's rank
    int cycle = 0;
    std::size_t maxUnits = kMaxUnits;
    // axes falls again when an empty axis is dropped; made does not, so dropped axes still count
    // against the limit.
    std::size_t units = 0, axes = 0, made = 0;  // units and axes so far, axes ever made
    Tally tally;
  };

  struct Context {
    std::uint32_t axis;
    std::uint32_t bearer = kNone;      // the axis's bearer
    std::uint32_t first = kNone;       // its first unit
    std::uint32_t count = 0;           // its units so far
    std::uint16_t order = 0;
    // The extra entry at index N holds the current tip, the parent of the axis's next unit.
    std::vector<std::uint32_t> byAge;  // the axis's unit at each unit age
    double lastOrgans[kKinds] = {};    // the number on the unit below
    // The last bearer's rank and weight of each zone's laterals.
    std::uint32_t lastRank[plant::kZones] = {kNone, kNone, kNone, kNone, kNone, kNone};
    double lastWeight[plant::kZones] = {};
    std::uint64_t identity = 0;  // the axis's path from the stem, hashed
  };
  static Context NewContext(std::size_t axis, int N, std::uint64_t identity) {
    Context c;
    c.axis = static_cast<std::uint32_t>(axis);
    c.identity = identity;
    c.byAge.assign(static_cast<std::size_t>(N) + 1, kNone);
    return c;
  }

  static std::uint32_t RankOf(const Walk& w, std::uint32_t unit) {
    return w.plant ? w.plant->units[unit].rank : w.ranks[unit];
  }

  void Expand(Walk& w, int target, std::uint32_t prefix, int below, Context& ctx) const {
    if (target < 0) return;
    const Node& node = nodes[static_cast<std::size_t>(target)];
    int j, m, n, s;
    Coordinates(static_cast<std::size_t>(target), &j, &m, &n, &s);
    for (std::uint32_t k = 0; k < prefix && k < node.parts.size(); ++k) {
      const Part& part = node.parts[k];
      switch (part.kind) {
        case PartKind::Own:
          // Oldest age first, so rank 0 is the base of the axis and the continuation's younger
          // units follow it.
          for (int a = std::min(m, below - 1); a >= 0; --a) {
            const bool isUnit = a >= node.firstUnit;
            bool any = false;
            for (int q = 0; q < kKinds; ++q) any = any || Own(j, n, s, a, q) != 0;
            if (!isUnit && !any) continue;
            if (w.units >= w.maxUnits)
              throw TooLarge("the explicit plant at cycle " + std::to_string(w.cycle + 1) +
                             " would hold more than " + std::to_string(w.maxUnits) + " growth units");
            Axis* axis = w.plant ? &w.plant->axes[ctx.axis] : nullptr;
            Unit unit;
            unit.axis = ctx.axis;
            unit.rank = ctx.count;
            // The first unit hangs on the axis's bearer, which is kNone for the stem; later ones
            // hang on the tip.
            unit.parent = ctx.count == 0 ? ctx.bearer : ctx.byAge.back();
            unit.created = static_cast<std::uint16_t>(w.cycle - a);
            unit.age = static_cast<std::uint8_t>(j);
            unit.flags = isUnit ? 0 : kPhantom;
            for (int q = 0; q < kKinds; ++q) {
              const auto Q = static_cast<std::size_t>(q);
              const double y = Own(j, n, s, a, q);
              const double c = ByRank(y, unit.rank, Phase(ctx.identity, static_cast<std::uint64_t>(q)));
              // Written as a negated <= so that NaN is refused along with numbers too large for 32
              // bits.
              if (!(c <= std::numeric_limits<std::uint32_t>::max()))
                throw TooLarge("a growth unit of the explicit plant at cycle " + std::to_string(w.cycle + 1) +
                               " would carry " + Number(c) + " organs of kind " + std::to_string(q) +
                               ", more than " + std::to_string(std::numeric_limits<std::uint32_t>::max()));
              unit.organs[Q] = static_cast<std::uint32_t>(c);
              w.tally.organs[Q] += unit.organs[Q];
              if (axis) {
                axis->expectedOrgans[Q] += y;
                // Rounding can be off by up to one organ per run of equal means, so the runs are
                // counted beside the expected total. A zero ends a run without starting one.
                if (y != 0 && (unit.rank == 0 || ctx.lastOrgans[q] != y)) ++axis->organRuns[Q];
              }
              ctx.lastOrgans[q] = y;
            }
            const auto id = static_cast<std::uint32_t>(w.units++);
            if (ctx.count == 0) ctx.first = id;
            ++ctx.count;
            if (w.plant)
              w.plant->units.push_back(unit);
            else
              w.ranks.push_back(unit.rank);
            // The first unit added at an age stays the one that bears laterals there.
            if (ctx.byAge[static_cast<std::size_t>(a)] == kNone) ctx.byAge[static_cast<std::size_t>(a)] = id;
            ctx.byAge.back() = id;  // the axis's tip
          }
          break;
        case PartKind::Continuation:
          // The same context is passed on, so ranks, parents and phases continue without a break
          // along the axis.
          Expand(w, part.target, part.prefix, std::min<int>(below, part.below), ctx);
          break;
        case PartKind::Lateral:
        case PartKind::Reiteration: {
          // The bearer: the axis's unit at the bearing age, else the nearest one.
          std::uint32_t bearer = kNone;
          bool odd = false;
          const int at = part.at;
          if (at >= 0 && at < N) bearer = ctx.byAge[static_cast<std::size_t>(at)];
          // Searches outwards and tries the younger age first: for at = 4 with units at 3 and 5,
          // it takes 3. A bearer found this way, or not found at all, marks the new axis as odd.
          for (int d = 1; bearer == kNone && d < N; ++d) {
            if (at - d >= 0 && ctx.byAge[static_cast<std::size_t>(at - d)] != kNone)
              bearer = ctx.byAge[static_cast<std::size_t>(at - d)];
            else if (at + d < N && ctx.byAge[static_cast<std::size_t>(at + d)] != kNone)
              bearer = ctx.byAge[static_cast<std::size_t>(at + d)];
            odd = true;
          }
          if (bearer == kNone) bearer = ctx.bearer;
          const std::uint32_t bearerRank = bearer == kNone ? 0 : RankOf(w, bearer);
          // The offset of 16 keeps the phases of lateral zones apart from those of the organ
          // kinds, which are hashed from 0 up on the same axis.
          const double realised =
              ByRank(part.weight, bearerRank, Phase(ctx.identity, 16 + static_cast<std::uint64_t>(part.zone)));
          if (!(realised <= static_cast<double>(w.maxUnits - w.made)))
            throw TooLarge("the explicit plant at cycle " + std::to_string(w.cycle + 1) + " would make more than " +
                           std::to_string(w.maxUnits) + " axes");
          const auto copies = static_cast<std::uint32_t>(realised);
          if (w.plant) {
            Axis& here = w.plant->axes[ctx.axis];
            here.expectedLaterals += part.weight;
            here.lateralCopies += copies;
            const int z = part.zone;
            const std::uint32_t last = ctx.lastRank[z];
            // Bearers are visited by rising unit age, so ranks usually fall by one; either
            // direction continues a run, as the rounding telescopes both ways.
            const bool adjacent = ctx.lastWeight[z] == part.weight && last != kNone &&
                                  (last + 1 == bearerRank || bearerRank + 1 == last);
            if (!adjacent) ++here.lateralRuns;
            ctx.lastRank[z] = bearerRank;
            ctx.lastWeight[z] = part.weight;
          }
          // The age and order of the target, taken straight from its index: with N = 10 and P = 6,
          // 732 / 100 = 7 gives age 7 % 6 = 1, and 732 / 600 gives order 1.
          const int tj = part.target < 0 ? 0 : static_cast<int>((static_cast<std::size_t>(part.target) / (N * N)) % P);
          const int ts = part.target < 0 ? 0 : static_cast<int>(static_cast<std::size_t>(part.target) / (static_cast<std::size_t>(N) * N * P));
          for (std::uint32_t c = 0; c < copies; ++c) {
            ++w.made;
            // An axis's identity: its bearer's, the bearing rank, the zone,
            // the copy and the kind of part; the same from cycle to cycle.
            const std::uint64_t identity =
                Mix(Mix(Mix(ctx.identity, bearerRank), static_cast<std::uint64_t>(part.zone) * 2 +
                                                           (part.kind == PartKind::Reiteration ? 1 : 0)),
                    c);
            Context sub = NewContext(w.axes, N, identity);
            sub.bearer = bearer;
            sub.order = static_cast<std::uint16_t>(ctx.order + 1);
            if (w.plant) {
              Axis axis;
              axis.bearer = bearer;
              axis.order = sub.order;
              axis.topoOrder = static_cast<std::uint16_t>(ts);
              axis.rank = c;
              axis.zone = part.zone;
              axis.place = part.kind == PartKind::Lateral ? Place::Lateral : Place::Reiteration;
              axis.bearingAge = static_cast<std::uint16_t>(std::max(0, at));
              axis.age = static_cast<std::uint8_t>(tj);
              axis.odd = odd;
              w.plant->axes.push_back(axis);
            }
            // Keeps the largest number of axes held at once, including those dropped later, so
            // that Grow's reserve covers the peak.
            w.tally.axes = std::max(w.tally.axes, ++w.axes);
            const std::size_t before = w.units;
            Expand(w, part.target, part.prefix, std::min<int>(below, part.below), sub);
            if (w.plant) {
              // Looked up again, because the recursive call may have added axes and moved the
              // vector's storage.
              Axis& made = w.plant->axes[sub.axis];
              made.first = sub.first;
              made.count = sub.count;
              // A lateral older than the unit that bears it is marked as odd too.
              if (made.first != kNone && bearer != kNone &&
                  w.plant->units[made.first].created < w.plant->units[bearer].created)
                made.odd = true;
            }
            // An axis that got no units (all cut by the unit ages read) is
            // dropped when nothing was added after it.
            if (w.units == before && sub.count == 0 && w.axes == sub.axis + std::size_t{1}) {
              --w.axes;
              if (w.plant) w.plant->axes.pop_back();
            }
          }
          break;
        }
      }
    }
  }

  // The stem's expansion at cycle n, into w.
  void Walked(int n, Walk& w) const {
    w.cycle = n;
    // Unit ids are 32-bit, kNone reserved.
    w.maxUnits = std::min<std::size_t>(w.maxUnits, kNone - 1);
    if (w.plant) w.plant->axes.push_back(Axis{});
    w.axes = w.tally.axes = 1;
    // A fixed seed for the stem, so the same plant rounds the same way in each run and at each
    // cycle.
    Context ctx = NewContext(0, N, 0x5EED);
    // The stem is age 0 at full size, order 0. n must lie in 0 .. N - 1, because the node is read
    // without a further check.
    const int top = Target(0, n, n, 0);
    Expand(w, top, static_cast<std::uint32_t>(nodes[static_cast<std::size_t>(top)].parts.size()), N, ctx);
    if (w.plant) {
      w.plant->axes[0].first = ctx.first;
      w.plant->axes[0].count = ctx.count;
    }
    w.tally.units = w.units;
  }

  Plant Grow(int n, std::size_t limit, const Tally* counted) const {
    Plant out;
    out.cycle = n;
    out.P = P;
    // A tally from Count for the same n lets the vectors be allocated once; without one they grow
    // as needed.
    if (counted) {
      out.units.reserve(counted->units);
      out.axes.reserve(counted->axes);
    }
    Walk w;
    w.plant = &out;
    w.maxUnits = limit;
    Walked(n, w);
    return out;
  }

  Tally Count(int n, std::size_t limit) const {
    // The plant pointer stays null, so the same walk keeps only ranks and totals.
    Walk w;
    w.maxUnits = limit;
    Walked(n, w);
    return w.tally;
  }

  // ---- Expected counts ----------------------------------------------------

  struct Key {
    int target;
    std::uint32_t prefix;
    int below;
    bool operator<(const Key& o) const {
      return std::tie(target, prefix, below) < std::tie(o.target, o.prefix, o.below);
    }
  };

  const Counts& ExpectedOf(int target, std::uint32_t prefix, int below, std::map<Key, Counts>& memo) const {
    const Key key{target, prefix, below};
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    Counts c;
    c.Reset(N, P);
    if (target >= 0) {
      const Node& node = nodes[static_cast<std::size_t>(target)];
      int j, m, n, s;
      Coordinates(static_cast<std::size_t>(target), &j, &m, &n, &s);
      for (std::uint32_t k = 0; k < prefix && k < node.parts.size(); ++k) {
        const Part& part = node.parts[k];
        if (part.kind == PartKind::Own) {
          for (int a = 0; a <= m && a < below; ++a) {
            // Ages under firstUnit add organs but no unit, as the phantoms do in Count.
            if (a >= node.firstUnit) c.U(j, a) += 1;
            for (int q = 0; q < kKinds; ++q) c.O(q, j, a) += Own(j, n, s, a, q);
          }
          continue;
        }
        // This reference stays valid while the recursion adds entries, because inserting into a
        // std::map does not move its elements; a hash map with open addressing would break this.
        const Counts& sub = ExpectedOf(part.target, part.prefix, std::min<int>(below, part.below), memo);
        const double w = part.kind == PartKind::Continuation ? 1.0 : part.weight;
        // Means are multiplied through without rounding, so a lateral of weight 0.5 adds half of
        // its own expected table.
        for (std::size_t e = 0; e < c.units.size(); ++e) c.units[e] += w * sub.units[e];
        for (std::size_t e = 0; e < c.organs.size(); ++e) c.organs[e] += w * sub.organs[e];
      }
    }
    return memo.emplace(key, std::move(c)).first->second;
  }
};

void Counts::Reset(int N_, int P_) {
  N = N_;
  P = P_;
  units.assign(static_cast<std::size_t>(N) * P, 0.0);
  organs.assign(static_cast<std::size_t>(N) * P * kKinds, 0.0);
}

// Includes the organs that phantom units carry.
std::size_t Plant::OrganCount() const {
  std::size_t n = 0;
  for (const Unit& u : units)
    for (std::uint32_t c : u.organs) n += c;
  return n;
}

double Tally::Bytes() const {
  // Computed in double and covers the elements only, not spare vector capacity.
  return static_cast<double>(units) * sizeof(Unit) + static_cast<double>(axes) * sizeof(Axis);
}

Builder::Builder(const plant::Plant& plant, std::size_t maxBytes) : impl_(new Impl(plant, maxBytes)) {}
Builder::~Builder() { delete impl_; }
int Builder::N() const { return impl_->N; }
int Builder::P() const { return impl_->P; }
std::size_t Builder::Bytes() const { return impl_->bytes; }
Plant Builder::Grow(int n, std::size_t maxUnits, const Tally* counted) const {
  return impl_->Grow(n, maxUnits, counted);
}
Tally Builder::Count(int n, std::size_t maxUnits) const { return impl_->Count(n, maxUnits); }

Counts Builder::Expected(int n) const {
  // The memo lives for one call; the result is copied out of it before it is destroyed.
  std::map<Impl::Key, Counts> memo;
  const int top = impl_->Target(0, n, n, 0);
  const auto prefix = static_cast<std::uint32_t>(impl_->nodes[static_cast<std::size_t>(top)].parts.size());
  return impl_->ExpectedOf(top, prefix, impl_->N, memo);
}

Counts Count(const Plant& plant, int N) {
  Counts c;
  c.Reset(N, plant.P);
  for (const Unit& u : plant.units) {
    const int a = plant.UnitAge(u);
    // Units older than the table's last age are left out, not folded into it.
    if (a < 0 || a >= N) continue;
    // A phantom only carries organs. Leaving it out of the units makes this table match Expected
    // cell by cell, apart from rounding.
    if (!(u.flags & kPhantom)) c.U(u.age, a) += 1;
    for (int k = 0; k < kKinds; ++k) c.O(k, u.age, a) += u.organs[static_cast<std::size_t>(k)];
  }
  return c;
}

}  // namespace pk::grow
