// Dispatch and count checks of both phytokern builds, loaded with the platform loader.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "host_interface.h"
#include "plugin_builds.h"
#include "sci_host.h"

namespace {

using scihost::Build;
using scihost::CallOutcome;
using scihost::HostOp;
using scihost::Value;

const char* NameOf(Build build) { return build == Build::Windows ? "windows" : "linux"; }

class Builds : public ::testing::Test {
 protected:
  // Sets a host stack of 64 MiB before each test. A failed ASSERT in SetUp keeps the test body
  // from running.
  void SetUp() override { ASSERT_TRUE(scihost::SetStackBytes(std::size_t{64} << 20)); }

  static scihost::Plugin& Of(Build b) { return test_support::Open(b); }
};

/// Names passed to the gateway during the last call.
std::vector<std::string> GatewayNames() {
  // The host's record covers the latest call only, so this has to be read before another call is
  // made.
  std::vector<std::string> names;
  for (const HostOp& op : scihost::LastCallOps())
    if (op.kind == HostOp::Kind::Gateway) names.push_back(op.name);
  return names;
}

// The two builds number their functions differently: 2 is sizorg on linux but qorg on windows. A
// number therefore means nothing without its build.
TEST_F(Builds, FunctionNumbersSelectTheirRows) {
  struct Case {
    Build build;
    int number;
    const char* name;  // null: no such row
  };
  // Besides the valid rows, this tries the first number past the end, zero, a negative number and
  // the extremes of int, where careless index arithmetic would overflow.
  const std::vector<Case> cases = {
      {Build::Linux, 1, "topo"},      {Build::Linux, 2, "sizorg"},   {Build::Linux, 3, "qorg"},
      {Build::Linux, 4, nullptr},     {Build::Linux, 0, nullptr},    {Build::Linux, -1, nullptr},
      {Build::Linux, INT_MIN, nullptr},
      {Build::Windows, 1, "topo"},    {Build::Windows, 2, "qorg"},   {Build::Windows, 3, "sizorg"},
      {Build::Windows, 4, "PSO_fit"}, {Build::Windows, 5, nullptr},  {Build::Windows, 0, nullptr},
      {Build::Windows, INT_MAX, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.build)) + " #" + std::to_string(c.number));
    // No arguments: every routine refuses, after the gateway has named it.
    CallOutcome r = Of(c.build).CallNumber(c.number, {}, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.results.empty());
    if (c.name) {
      // The gateway must be told the name exactly once, and the lookup by name below must lead
      // back to the same number.
      EXPECT_EQ(GatewayNames(), std::vector<std::string>{c.name});
      EXPECT_EQ(r.message.rfind(std::string(c.name) + ": ", 0), 0u) << r.message;
      EXPECT_EQ(Of(c.build).FunctionNumber(c.name), c.number);
    } else {
      // A number without a row must be turned down before the gateway is reached. For windows and
      // 5 the message ends in "(this library has 1 to 4)".
      EXPECT_TRUE(GatewayNames().empty());
      const int rows = c.build == Build::Windows ? 4 : 3;
      EXPECT_EQ(r.message, "phytokern: no function number " + std::to_string(c.number) +
                               " (this library has 1 to " + std::to_string(rows) + ")");
    }
  }
  // 0 is the answer for an unknown name, and it is also a number that no build has a row for.
  EXPECT_EQ(Of(Build::Linux).FunctionNumber("PSO_fit"), 0);
}

TEST_F(Builds, NegativeArgumentCountIsStoredBackAsZero) {
  // Each stored count is below the 20 or 22 that sizorg wants, so the call is refused every time
  // and its message repeats the count as stored.
  const std::vector<std::pair<int, int>> cases = {
      {-5, 0}, {-1, 0}, {INT_MIN, 0}, {0, 0}, {1, 1}, {19, 19}};
  for (Build b : {Build::Linux, Build::Windows}) {
    for (auto [given, stored] : cases) {
      SCOPED_TRACE(std::string(NameOf(b)) + " count " + std::to_string(given));
      scihost::CallOptions options;
      // The option overrides the count that the host would take from the argument list, which
      // stays empty here.
      options.argumentCount = given;
      // sizorg (number 2 or 3) checks its count first in either build.
      const int number = Of(b).FunctionNumber("sizorg");
      CallOutcome r = Of(b).CallNumber(number, {}, 8, options);
      EXPECT_FALSE(r.ok);
      // The routine writes the corrected count back into the common block, so -5 must read as 0
      // here, and the message must give the same number.
      EXPECT_EQ(com_[PK_COM_RHS], stored);
      const std::string expected = b == Build::Windows ? "22" : "20";
      EXPECT_EQ(r.message, "sizorg: wrong number of input arguments: " + expected +
                               " expected, " + std::to_string(stored) + " given");
    }
  }
}

TEST_F(Builds, CountChecksOfEachFunction) {
  struct Case {
    Build build;
    const char* name;
    int args;
    int results;
    const char* message;  // null: the counts pass (the call may still fail later)
  };
  // Where an input count is wrong, the output count is right, and the other way round, so each
  // message can come from one check only.
  const std::vector<Case> cases = {
      {Build::Linux, "sizorg", 21, 8, "sizorg: wrong number of input arguments: 20 expected, 21 given"},
      {Build::Windows, "sizorg", 21, 8, "sizorg: wrong number of input arguments: 22 expected, 21 given"},
      {Build::Linux, "sizorg", 22, 8, "sizorg: wrong number of input arguments: 20 expected, 22 given"},
      {Build::Windows, "sizorg", 20, 8, "sizorg: wrong number of input arguments: 22 expected, 20 given"},
      {Build::Linux, "sizorg", 20, 7, "sizorg: wrong number of output arguments: 8 expected, 7 given"},
      {Build::Linux, "sizorg", 20, 8, nullptr},
      {Build::Windows, "sizorg", 22, 8, nullptr},
      {Build::Linux, "qorg", 10, 3, "qorg: wrong number of input arguments: 11 expected, 10 given"},
      {Build::Windows, "qorg", 11, 4, "qorg: wrong number of output arguments: 3 expected, 4 given"},
      {Build::Windows, "qorg", 11, 3, nullptr},
      {Build::Linux, "topo", 20, 4, "topo: wrong number of input arguments: 19 expected, 20 given"},
      {Build::Windows, "topo", 19, 3, "topo: wrong number of output arguments: 4 expected, 3 given"},
      {Build::Linux, "topo", 19, 5, "topo: wrong number of output arguments: 4 expected, 5 given"},
      {Build::Linux, "topo", 19, 4, nullptr},
      {Build::Windows, "PSO_fit", 11, 6, "PSO_fit: wrong number of input arguments: 12 expected, 11 given"},
      {Build::Windows, "PSO_fit", 12, 5, "PSO_fit: wrong number of output arguments: 6 expected, 5 given"},
      {Build::Windows, "PSO_fit", 12, 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.build)) + " " + c.name + " " + std::to_string(c.args) +
                 " -> " + std::to_string(c.results));
    // The arguments are all the scalar 1, which satisfies the counts but not necessarily what the
    // routine does afterwards. For rows without a message, r.ok is therefore left unchecked.
    CallOutcome r = Of(c.build).Call(c.name, std::vector<Value>(static_cast<std::size_t>(c.args),
                                                               Value::Scalar(1)),
                                    c.results);
    bool checkFailed = false;
    bool fetched = false;
    // The host's record shows how far the routine got, which the outcome alone does not.
    for (const HostOp& op : scihost::LastCallOps()) {
      if ((op.kind == HostOp::Kind::CheckRhs || op.kind == HostOp::Kind::CheckLhs) && !op.ok)
        checkFailed = true;
      fetched |= op.kind == HostOp::Kind::TypedFetch || op.kind == HostOp::Kind::RawFetch;
    }
    if (c.message) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, c.message);
      EXPECT_TRUE(checkFailed);
    } else {
      EXPECT_FALSE(checkFailed) << r.message;
      // Past its counts a routine goes on to its arguments.
      EXPECT_TRUE(fetched) << r.message;
    }
  }
}

TEST_F(Builds, FailedFetchStopsLaterFetchesAndWritesNoResult) {
  // PSO_fit: argument 5 (it) cannot be converted to an int.
  std::vector<Value> args(12, Value::Scalar(1));
  // Index 4 is argument 5, as arguments are numbered from 1.
  args[4] = Value::Scalar(std::nan(""));
  CallOutcome r = Of(Build::Windows).Call("PSO_fit", args, 6);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "PSO_fit: argument 5: element 1 (nan) is not a finite number");
  std::vector<std::pair<int, bool>> fetches;
  for (const HostOp& op : scihost::LastCallOps())
    if (op.kind == HostOp::Kind::TypedFetch) fetches.emplace_back(op.number, op.ok);
  // Four fetches succeed, the fifth fails and nothing is recorded for arguments 6 to 12, so the
  // routine stops at the first failure.
  EXPECT_EQ(fetches, (std::vector<std::pair<int, bool>>{
                         {1, true}, {2, true}, {3, true}, {4, true}, {5, false}}));

  // topo: argument 9 is not a plain real matrix.
  std::vector<Value> topo(19, Value::Scalar(1));
  // Index 8 is argument 9. The eight before it are plain scalars, so the refusal cannot come
  // earlier.
  topo[8] = Value::Hyper({1, 1, 1});
  r = Of(Build::Linux).Call("topo", topo, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "topo: argument 9: a real matrix expected, got a hypermatrix");
  int lastFetch = 0, creates = 0;
  for (const HostOp& op : scihost::LastCallOps()) {
    // Both kinds of fetch count, so that a later fetch of either kind would move lastFetch past 9.
    if (op.kind == HostOp::Kind::TypedFetch || op.kind == HostOp::Kind::RawFetch)
      lastFetch = op.number;
    // The comparison adds 1 for each result variable created; a routine that fails while reading
    // its arguments must create none.
    creates += op.kind == HostOp::Kind::Create;
  }
  EXPECT_EQ(lastFetch, 9);
  EXPECT_EQ(creates, 0);
}

TEST_F(Builds, ResultsAreCopiesOfTheNamedVariables) {
  // it > itmax: PSO_fit only writes g back, so every result equals its argument.
  const Value X = Value::Matrix(2, 3, {1, 2, 3, 4, 5, 6});
  const Value V = Value::Matrix(2, 3, {0.5, 0.25, 0, 0, 0, 0});
  const Value B = Value::Matrix(2, 3, {6, 5, 4, 3, 2, 1});
  const Value f = Value::Matrix(1, 3, {9, 8, 7});
  const Value fb = Value::Matrix(1, 3, {3, 2, 1});
  const Value bounds = Value::Matrix(2, 1, {10, 10});
  // The fifth and sixth values, 3 and 2, are it and itmax, so the iterations are already over. The
  // seventh is g.
  const std::vector<Value> args = {X,  V, B, f, Value::Scalar(3), Value::Scalar(2),
                                   Value::Scalar(1.75), fb, bounds, bounds, bounds, bounds};
  // This copy lets the last check show that the call left the caller's values alone, even though g
  // is written back inside.
  const std::vector<Value> before = args;
  CallOutcome r = Of(Build::Windows).Call("PSO_fit", args, 6);
  ASSERT_TRUE(r.ok) << r.message;
  // The results are arguments 3, 2, 4, 7, 8 and 1, in that order. g goes in as 1.75 and comes back
  // as 1, because it passes through an integer that drops the fraction; rounding to nearest would
  // give 2.
  EXPECT_EQ(r.results, (std::vector<Value>{B, V, f, Value::Scalar(1), fb, X}));
  EXPECT_EQ(args, before);
}

}  // namespace
