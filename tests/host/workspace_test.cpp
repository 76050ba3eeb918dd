// The host's workspace: variables kept on the stack between calls, calls
// whose arguments are those variables, and their results kept in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_interface.h"
#include "sci_host.h"

namespace workspace_test {
namespace {

using scihost::Arg;
using scihost::ArgView;
using scihost::CallOutcome;
using scihost::Value;
using scihost::VarRef;

// Function numbers of the test plug-in.
enum : int { kEcho = 1, kFetch, kCreate, kBuild, kRefuse, kNoSlot, kOverwrite, kCounts, kClock,
             kOverrun };

constexpr std::size_t kGap = scihost::kVariableGapBytes;

Value Row(std::vector<double> v) {
  const int n = static_cast<int>(v.size());
  return Value::Matrix(1, n, std::move(v));
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    scihost::ClearWorkspace();
    ASSERT_TRUE(scihost::SetStackBytes(std::size_t{1} << 20));
    std::string error;
    plugin_ = scihost::Plugin::Open(PK_TEST_PLUGIN, scihost::Build::Linux, &error);
    ASSERT_TRUE(plugin_) << error;
  }
  void TearDown() override { scihost::ClearWorkspace(); }

  void Store(const std::string& name, const Value& v) {
    std::string error;
    ASSERT_TRUE(scihost::StoreVariable(name, ArgView::Of(v), &error)) << error;
  }
  Value Get(const std::string& name) {
    auto v = scihost::CopyVariable(name);
    EXPECT_TRUE(v) << name;
    return v ? *v : Value();
  }
  CallOutcome Call(int number, const std::vector<Arg>& args, std::vector<std::string> results,
                   const scihost::CallOptions& options = {}) {
    return plugin_->CallInWorkspace(number, args, results, options);
  }

  std::unique_ptr<scihost::Plugin> plugin_;
};

TEST_F(Workspace, StoredVariablesKeepTheirLayoutsAndValues) {
  const Value m = Value::Matrix(2, 3, {1, 2, 3, 4, 5, 6});
  const Value h = Value::Hyper({2, 1, 3, 2}, std::vector<double>(12, 0.25));
  const Value t = Value::Text("leaf");
  Store("m", m);
  Store("h", h);
  Store("t", t);
  EXPECT_EQ(scihost::VariableNames(), (std::vector<std::string>{"h", "m", "t"}));
  EXPECT_EQ(Get("m"), m);
  EXPECT_EQ(Get("h"), h);
  EXPECT_EQ(Get("t"), t);
  const auto view = scihost::ViewVariable("h");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->At({1, 0, 2, 1}), 0.25);
  EXPECT_THROW(view->At({2, 0, 0, 0}), std::out_of_range);
  EXPECT_FALSE(scihost::ViewVariable("nothing"));
  EXPECT_FALSE(scihost::CopyVariable("nothing"));

  // Through a call, the plug-in sees the same layouts as for copied arguments.
  const CallOutcome s = Call(kEcho, {VarRef{"m"}, VarRef{"h"}, VarRef{"t"}, ArgView::Of(m)},
                            {"", "", "", "m2"});
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(Get("m2"), m);

  std::string error;
  EXPECT_FALSE(scihost::StoreVariable("", ArgView::Of(m), &error));
  EXPECT_EQ(error, "a workspace variable needs a name");
  Value bad = Value::Matrix(2, 2, {1, 2, 3});
  EXPECT_FALSE(scihost::StoreVariable("m", ArgView::Of(bad), &error));
  EXPECT_EQ(error, "variable \"m\": 3 values for 4 elements");
  EXPECT_EQ(Get("m"), m);
}

TEST_F(Workspace, RemovedSpaceIsReusedAndTheStackCannotShrinkBelowTheWorkspace) {
  const Value big = Value::Matrix(1, 100, std::vector<double>(100, 1.0));  // 816 bytes
  Store("a", big);
  Store("b", Value::Scalar(2));
  const std::size_t top = scihost::WorkspaceTopBytes();
  EXPECT_EQ(top, 816 + kGap + 24 + kGap);
  EXPECT_EQ(scihost::WorkspaceBytes(), top);
  EXPECT_FALSE(scihost::SetStackBytes(top - 8));
  EXPECT_TRUE(scihost::SetStackBytes(top));

  // A replacement of the same size is written where the old value was; a
  // removed variable's space takes the next value that fits.
  EXPECT_TRUE(scihost::RemoveVariable("a"));
  EXPECT_FALSE(scihost::RemoveVariable("a"));
  EXPECT_EQ(scihost::WorkspaceTopBytes(), top);
  Store("c", Row({1, 2, 3}));
  Store("c", Row({4, 5, 6}));
  EXPECT_EQ(scihost::WorkspaceTopBytes(), top);
  EXPECT_EQ(Get("c"), Row({4, 5, 6}));
  std::string error;
  EXPECT_FALSE(scihost::StoreVariable("d", ArgView::Of(big), &error));
  EXPECT_EQ(error, "stack full: variable \"d\" needs 816 bytes, 0 of " + std::to_string(top) +
                       " bytes are free");
  EXPECT_EQ(scihost::VariableNames(), (std::vector<std::string>{"b", "c"}));
  scihost::ClearWorkspace();
  EXPECT_EQ(scihost::WorkspaceTopBytes(), 0u);
  EXPECT_TRUE(scihost::VariableNames().empty());
}

// Every variable in a hole keeps its gap before the next one: a value that
// would fit the hole only without its gap goes to the top instead.
TEST_F(Workspace, AVariableStoredInReusedSpaceKeepsItsGap) {
  // Plain 1 x n matrices: a 16-byte header before the data.
  const auto extent = [](const std::string& name) {
    const auto v = scihost::ViewVariable(name);
    EXPECT_TRUE(v) << name;
    const auto* data = reinterpret_cast<const char*>(v->data.data());
    return std::pair<const char*, const char*>(data - 16, data + 8 * v->data.size());
  };
  const auto expectGaps = [&]() {
    std::vector<std::pair<const char*, const char*>> all;
    for (const std::string& name : scihost::VariableNames()) all.push_back(extent(name));
    std::sort(all.begin(), all.end());
    for (std::size_t k = 1; k < all.size(); ++k)
      EXPECT_GE(all[k].first - all[k - 1].second, static_cast<std::ptrdiff_t>(kGap)) << "variable " << k;
  };
  struct Case {
    int columns;     // of the value stored after "b" (10 columns) is removed
    bool inTheHole;  // where "b" was
  };
  for (const Case c : {Case{10, true}, Case{3, true}, Case{10 + static_cast<int>(kGap / 8), false},
                       Case{11, false}}) {
    SCOPED_TRACE(c.columns);
    scihost::ClearWorkspace();
    Store("a", Row({1}));
    Store("b", Row(std::vector<double>(10, 2.0)));
    Store("c", Row({3}));
    const char* hole = extent("b").first;
    const std::size_t top = scihost::WorkspaceTopBytes();
    ASSERT_TRUE(scihost::RemoveVariable("b"));
    Store("d", Row(std::vector<double>(static_cast<std::size_t>(c.columns), 4.0)));
    EXPECT_EQ(extent("d").first == hole, c.inTheHole);
    EXPECT_EQ(scihost::WorkspaceTopBytes() == top, c.inTheHole);
    expectGaps();
    EXPECT_EQ(Get("c"), Row({3}));
  }
}

// The plug-in's fetches see the variable where it lives: a typed fetch
// reports an index into the variable's own data, a raw fetch its header.
TEST_F(Workspace, ArgumentsAreTheVariablesThemselves) {
  Store("x", Row({1.5, 2.5}));
  Store("y", Value::Matrix(2, 1, {3, 4}));
  const auto x = scihost::ViewVariable("x");
  const CallOutcome s = Call(kFetch, {VarRef{"x"}, VarRef{"y"}, ArgView::Of(Value::Text("dd"))}, {});
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(reinterpret_cast<const double*>(GetData(1)) + 2, x->data.data());

  // In place: the routine's write is the variable's, with no copy back.
  ASSERT_TRUE(Call(kOverwrite, {VarRef{"x"}}, {"x"}).ok);
  EXPECT_EQ(Get("x"), Row({99, 2.5}));
  EXPECT_EQ(scihost::ViewVariable("x")->data.data(), x->data.data());
  EXPECT_EQ(Get("y"), Value::Matrix(2, 1, {3, 4}));
}

// A variable that the call would write but that the caller wants unchanged
// is passed as a copy; the updated copy is the result under another name.
TEST_F(Workspace, ACopiedArgumentLeavesTheVariableAsItWas) {
  Store("x", Row({1, 2}));
  CallOutcome s = Call(kOverwrite, {VarRef{"x", true}}, {"updated"});
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(Get("x"), Row({1, 2}));
  EXPECT_EQ(Get("updated"), Row({99, 2}));

  // Passed by reference but returned under another name: both hold the write,
  // in their own storage.
  s = Call(kOverwrite, {VarRef{"x"}}, {"other"});
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(Get("x"), Row({99, 2}));
  EXPECT_EQ(Get("other"), Row({99, 2}));
  EXPECT_NE(scihost::ViewVariable("x")->data.data(), scihost::ViewVariable("other")->data.data());
}

// A typed fetch "i" converts a copy of the call's own: the variable keeps its
// reals unless the converted argument is named back as the result.
TEST_F(Workspace, AnIntFetchLeavesTheVariablesReals) {
  Store("x", Row({2.5, -1.5}));
  CallOutcome s = Call(kFetch, {VarRef{"x"}, ArgView::Of(Value::Text("i"))}, {""});
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(Get("x"), Row({2.5, -1.5}));
  s = Call(kFetch, {VarRef{"x"}, ArgView::Of(Value::Text("i"))}, {"x"});
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(Get("x"), Row({2, -1}));
}

// Results the routine creates become variables where they were built: a
// result larger than half the stack could not have been copied.
TEST_F(Workspace, CreatedResultsStayWhereTheyWereBuilt) {
  ASSERT_TRUE(scihost::SetStackBytes(8192));
  const Value sizes = Row({5000, 24});
  CallOutcome s = Call(kCreate, {ArgView::Of(sizes)}, {"big", "small"});
  ASSERT_TRUE(s.ok) << s.message;
  const Value big = Get("big");
  ASSERT_EQ(big.Count(), (5000u - 16) / 8);
  EXPECT_EQ(big.data[622], 623.0);
  EXPECT_EQ(Get("small"), Value::Matrix(1, 1, {1}));
  // The argument's space below them is a hole that a small store reuses.
  const std::size_t top = scihost::WorkspaceTopBytes();
  Store("n", Value::Scalar(7));
  EXPECT_EQ(scihost::WorkspaceTopBytes(), top);
  // A variable passed on and returned under its own name is not copied; under
  // another name it is, and here finds no room.
  s = Call(kEcho, {VarRef{"big"}}, {"big"});
  ASSERT_TRUE(s.ok) << s.message;
  s = Call(kEcho, {VarRef{"big"}}, {"again"});
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.message.rfind("echo: stack full: result 1 (\"again\") needs 5000 bytes", 0), 0u)
      << s.message;
  EXPECT_EQ(scihost::VariableNames(), (std::vector<std::string>{"big", "n", "small"}));
  EXPECT_EQ(Get("big"), big);
}

TEST_F(Workspace, RefusedCallsChangeNoVariable) {
  Store("x", Row({1, 2}));
  Store("t", Value::Text("d"));
  Store("old", Value::Scalar(5));
  const Value huge = Row({1 << 20});
  struct Case {
    const char* label;
    int number;
    std::vector<Arg> args;
    std::vector<std::string> results;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing", kOverwrite, {VarRef{"nope"}}, {"x"},
       "function 7: argument 1: no variable \"nope\" in the workspace"},
      {"missing copy", kOverwrite, {VarRef{"x"}, VarRef{"gone", true}}, {"x"},
       "function 7: argument 2: no variable \"gone\" in the workspace"},
      {"twice", kOverwrite, {VarRef{"x"}}, {"t", "old", "", "old", "t"},
       "function 7: results 2 and 4 are both named \"old\""},
      {"wrong kind", kFetch, {VarRef{"t"}, VarRef{"t"}}, {"old"},
       "fetch: argument 1: a real matrix expected, got a string"},
      {"no room", kCreate, {ArgView::Of(huge)}, {"old"},
       "create: stack full: variable 2 needs 1048576 bytes, "},
      {"library error", kRefuse, {VarRef{"x"}}, {"old"}, "refuse: refused on purpose (7)"},
  };
  // Before the gateway runs, the host names a call by its registration: the
  // test plug-in's function 7 has none in the Linux table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CallOutcome s = Call(c.number, c.args, c.results);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << s.message;
    EXPECT_EQ(scihost::VariableNames(), (std::vector<std::string>{"old", "t", "x"}));
    EXPECT_EQ(Get("x"), Row({1, 2}));
    EXPECT_EQ(Get("old"), Value::Scalar(5));
  }
}

TEST_F(Workspace, ValueCallsLeaveTheWorkspaceAlone) {
  Store("x", Row({1, 2}));
  const scihost::CallOutcome r = plugin_->CallNumber(kOverwrite, {Row({3, 4})}, 1);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.results[0], Row({99, 4}));
  EXPECT_EQ(Get("x"), Row({1, 2}));
  // Calls are refused from a result sink, and so are changes to the workspace.
  const Value arg = Row({1});
  const ArgView view = ArgView::Of(arg);
  scihost::CallOptions options;
  options.sink = [&](int, const scihost::VarView&) {
    std::string error;
    EXPECT_FALSE(scihost::StoreVariable("y", view, &error));
    EXPECT_EQ(error, "host: a call is running");
    EXPECT_FALSE(scihost::RemoveVariable("x"));
    EXPECT_FALSE(plugin_->CallInWorkspace(kEcho, {}, {}).ok);
  };
  options.resultCount = 1;
  const CallOutcome s = Call(kEcho, {view}, {}, options);
  EXPECT_TRUE(s.ok) << s.message;
  EXPECT_EQ(scihost::VariableNames(), (std::vector<std::string>{"x"}));
}

TEST_F(Workspace, ASinkSeesEveryResultBeforeTheNamedOnesAreKept) {
  Store("x", Row({1, 2}));
  const Value y = Row({3, 4, 5});
  const Value z = Value::Scalar(6);
  struct Case {
    std::vector<std::string> names;
    std::optional<int> count;
    std::vector<std::string> kept;   // variables afterwards
    int seen;                        // results the sink saw
  };
  const std::vector<Case> cases = {
      {{"a", "", "c"}, std::nullopt, {"a", "c", "x"}, 3},
      {{"a"}, 3, {"a", "x"}, 3},          // results past the names are dropped
      {{"a", "b", "c"}, 1, {"a", "x"}, 1},  // names past the count are not used
      {{}, 0, {"x"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    scihost::ClearWorkspace();
    Store("x", Row({1, 2}));
    std::vector<Value> seen;
    scihost::CallOptions options;
    options.sink = [&](int index, const scihost::VarView& v) {
      EXPECT_EQ(index, static_cast<int>(seen.size()));
      EXPECT_EQ(v.position, index + 1);
      seen.push_back(v.Copy());
    };
    options.resultCount = c.count;
    const CallOutcome s = Call(kEcho, {VarRef{"x"}, ArgView::Of(y), ArgView::Of(z)}, c.names, options);
    ASSERT_TRUE(s.ok) << s.message;
    EXPECT_TRUE(s.results.empty());
    const std::vector<Value> all = {Row({1, 2}), y, z};
    EXPECT_EQ(seen, std::vector<Value>(all.begin(), all.begin() + c.seen));
    EXPECT_EQ(scihost::VariableNames(), c.kept);
    if (!c.names.empty()) {
      EXPECT_EQ(Get("a"), Row({1, 2}));
    }
    if (c.seen == 3 && c.names.size() == 3) {
      EXPECT_EQ(Get("c"), z);
    }
    EXPECT_EQ(Get("x"), Row({1, 2}));
  }
  // A count the host cannot give is refused before the plug-in runs, and no sink is called.
  bool called = false;
  scihost::CallOptions options;
  options.sink = [&](int, const scihost::VarView&) { called = true; };
  for (int count : {-1, scihost::kMaxResults + 1}) {
    options.resultCount = count;
    const CallOutcome s = Call(kEcho, {VarRef{"x"}}, {}, options);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.message.find(": cannot ask for " + std::to_string(count) + " results"),
              std::string::npos)
        << s.message;
  }
  EXPECT_FALSE(called);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(Workspace, WritePastAWorkspaceVariableIsCaughtInSanitizerBuilds) {
  Store("x", Row({1, 2}));
  Store("y", Row({3, 4}));
  EXPECT_DEATH(Call(kOverrun, {VarRef{"x"}}, {"x"}), "use-after-poison");
}
#endif

}  // namespace
}  // namespace workspace_test
