// The host's function table against the plug-in builds themselves: each
// function number reaches the gateway with the row's name and checks the
// row's counts, and the shipped requests that run pass every hypermatrix at
// the row's rank and get back, as result k, the position the row names (the
// argument updated in place, or an array built past the arguments).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "function_table.h"
#include "request.h"
#include "sci_host.h"

namespace function_table_test {
namespace {

using scihost::Build;
using scihost::HostOp;

// A failed open is recorded here and still returns null, so each caller asserts on the pointer
// before using it.
std::unique_ptr<scihost::Plugin> Open(Build build) {
  std::string error;
  auto plugin = scihost::Plugin::Open(build == Build::Windows ? PK_PLUGIN_WINDOWS : PK_PLUGIN_LINUX,
                                      build, &error);
  EXPECT_TRUE(plugin) << error;
  return plugin;
}

// Searches the host's record of the latest call, so the result has to be examined before another
// call is made. Null means that no such operation was recorded.
const HostOp* FirstOp(HostOp::Kind kind) {
  for (const HostOp& op : scihost::LastCallOps())
    if (op.kind == kind) return &op;
  return nullptr;
}

TEST(FunctionTable, EachNumberReachesItsRowsRoutine) {
  for (Build build : {Build::Linux, Build::Windows}) {
    auto plugin = Open(build);
    ASSERT_TRUE(plugin);
    const auto table = scihost::FunctionTable(build);
    // The loop below indexes the names by table row, so equal lengths are asserted first.
    ASSERT_EQ(scihost::FunctionNames(build).size(), table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
      const scihost::FunctionEntry& f = table[row];
      SCOPED_TRACE(std::string(f.name));
      EXPECT_EQ(scihost::FunctionNames(build)[row], f.name);
      EXPECT_EQ(f.ranks.size(), static_cast<std::size_t>(f.arguments));
      // Every argument a scalar: the counts pass, whatever the fetches say.
      const std::vector<scihost::Value> args(static_cast<std::size_t>(f.arguments),
                                             scihost::Value::Scalar(1));
      // Function numbers start at 1, so row 0 is called as number 1. The outcome is ignored
      // because a routine may well refuse scalars later; the recorded gateway and count checks are
      // what matter.
      plugin->CallNumber(static_cast<int>(row) + 1, args, f.results);
      const HostOp* gateway = FirstOp(HostOp::Kind::Gateway);
      ASSERT_NE(gateway, nullptr);
      EXPECT_EQ(gateway->name, f.name);
      const HostOp* rhs = FirstOp(HostOp::Kind::CheckRhs);
      const HostOp* lhs = FirstOp(HostOp::Kind::CheckLhs);
      ASSERT_TRUE(rhs && lhs);
      // Both recorded values must equal the row's count, so a check that accepted a range of
      // counts would fail here.
      EXPECT_EQ(rhs->number, f.arguments);
      EXPECT_EQ(rhs->size, f.arguments);
      EXPECT_TRUE(rhs->ok);
      EXPECT_EQ(lhs->number, f.results);
      EXPECT_EQ(lhs->size, f.results);
      EXPECT_TRUE(lhs->ok);
    }
    // One past the last row: a table of 4 rows is called with 5. The absence of a gateway record
    // also shows that the record of the previous call is not carried over.
    plugin->CallNumber(static_cast<int>(table.size()) + 1, {}, 1);
    EXPECT_EQ(FirstOp(HostOp::Kind::Gateway), nullptr) << "no row past the table";
  }
}

TEST(FunctionTable, ShippedRequestsPassHypermatricesAtTheirRank) {
  auto linuxBuild = Open(Build::Linux);
  auto windowsBuild = Open(Build::Windows);
  ASSERT_TRUE(linuxBuild && windowsBuild);
  // Build and function pairs that got through the checks, compared with both tables at the end so
  // that skipped requests can't hide an untested row.
  std::set<std::pair<Build, std::string>> covered;
  for (const auto& entry : std::filesystem::directory_iterator(PK_REQUESTS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    pk::call::Request request;
    std::string error;
    // Requests that don't parse, and below those whose call fails, are passed over: the directory
    // may hold requests meant to be refused.
    if (!pk::call::ParseRequest(text.str(), &request, &error)) continue;
    auto& plugin = request.build == Build::Windows ? *windowsBuild : *linuxBuild;
    if (!plugin.Call(request.function, request.args, request.results).ok) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const scihost::FunctionEntry* f = scihost::FindFunction(request.build, request.function);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(request.args.size(), f->ranks.size());
    for (std::size_t k = 0; k < request.args.size(); ++k) {
      // A rank of 0 in the table stands for a plain matrix, which has two dimensions; another
      // value is the number of dimensions itself.
      const std::size_t rank = f->ranks[k] ? f->ranks[k] : 2;
      EXPECT_EQ(request.args[k].dims.size(), rank) << "argument " << k + 1;
    }
    ASSERT_EQ(f->resultArguments.size(), static_cast<std::size_t>(f->results));
    std::vector<scihost::Arg> views;
    for (const scihost::Value& v : request.args) views.emplace_back(scihost::ArgView::Of(v));
    std::vector<int> positions;
    scihost::CallOptions options;
    // The sink ignores the index and appends, so the comparison below takes entry k as result k.
    options.sink = [&](int, const scihost::VarView& r) { positions.push_back(r.position); };
    options.resultCount = f->results;
    // The request runs a second time, now through the workspace call, because the sink's view
    // carries the position of a result, which the checks below need.
    plugin.CallInWorkspace(plugin.FunctionNumber(request.function), views, {}, options);
    // If the second run failed or handed out too few results, this stops before positions is
    // indexed.
    ASSERT_EQ(positions.size(), f->resultArguments.size());
    for (std::size_t k = 0; k < positions.size(); ++k) {
      // A positive entry is the argument updated in place. Otherwise the result must lie past the
      // arguments: with 3 arguments, at position 4 or higher.
      if (f->resultArguments[k] > 0)
        EXPECT_EQ(positions[k], f->resultArguments[k]) << "result " << k + 1;
      else
        EXPECT_GT(positions[k], f->arguments) << "result " << k + 1;
    }
    // Reached after the assertions above have passed, since a failed ASSERT leaves the test.
    covered.insert({request.build, request.function});
  }
  for (Build build : {Build::Linux, Build::Windows})
    for (const scihost::FunctionEntry& f : scihost::FunctionTable(build))
      EXPECT_TRUE(covered.count({build, std::string(f.name)})) << f.name << ": no request runs it";
}

}  // namespace
}  // namespace function_table_test
