// phytokern-call run as a process: results, refusals and malformed requests.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "request.h"

namespace call_tool_test {
namespace {

namespace fs = std::filesystem;
using scihost::Value;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ToolRun CallTool(const std::string& request, const std::string& options = "") {
  static int serial = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("pk_call_tool_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
  fs::create_directories(dir);
  std::ofstream(dir / "request.json", std::ios::binary) << request;
  const std::string command = std::string("'") + PK_CALL_TOOL + "' " + options + " < '" +
                              (dir / "request.json").string() + "' > '" +
                              (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = Slurp(dir / "out");
  run.err = Slurp(dir / "err");
  fs::remove_all(dir);
  return run;
}

bool OneLine(const std::string& s) {
  return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

std::string Scalars(int n) {
  std::string args;
  for (int i = 0; i < n; ++i) args += std::string(i ? "," : "") + R"({"dims":[1,1],"data":[1]})";
  return args;
}

TEST(CallTool, MalformedRequestsExitTwo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"function":"grow","build":"linux","args":[]})", "unknown function \"grow\""},
      {R"({"function":"topo","build":"mac","args":[]})", "unknown build \"mac\""},
      {R"({"function":"PSO_fit","build":"linux","args":[]})",
       "the linux build has no function \"PSO_fit\""},
      {R"({"function":"topo","build":"linux"})", "\"args\" must be an array"},
      {R"({"function":"topo","build":"linux","args":[],"arg":1})", "unknown member \"arg\""},
      {R"({"function":"topo","build":"linux","args":[{"dims":[2,2],"data":[1,2,3]}]})",
       "argument 1: 3 data for dims of 4 elements"},
      {R"({"function":"topo","build":"linux","args":[{"dims":[4],"data":[1,2,3,4]}]})",
       "argument 1: \"dims\" must list at least two sizes"},
      {R"({"function":"topo","build":"linux","args":[{"dims":[1,1],"data":[1]},{"dims":[2.5,1],"data":[1,2]}]})",
       "argument 2: \"dims\" must hold integers"},
      {R"({"function":"topo","build":"linux","args":[{"dims":[1,-1],"data":[]}]})",
       "argument 1: a size in \"dims\" is outside 0 to 2147483647"},
      {R"({"function":"topo","build":"linux","args":[{"dims":[1,1],"data":["NaN"]}]})",
       "argument 1: data element 1 is neither a number"},
      {R"({"function":"topo","build":"linux","args":[],"results":-1})",
       "\"results\" must be an integer"},
      {R"({"function":"topo","build":"linux","args":[],"seed":1.5})", "\"seed\" must be an integer"},
      // Strictness: the last of two members no longer wins, nothing may follow
      // the value, and a NUL in a name shows in the message.
      {R"({"function":"sizorg","build":"linux","function":"topo","args":[]})",
       "member \"function\" given twice"},
      {R"({"function":"topo","build":"linux","args":[{"dims":[1,1],"data":[1],"dims":[1,1]}]})",
       "member \"dims\" given twice"},
      {std::string(R"({"function":"topo","build":"linux","args":[]})") + '\0',
       "a NUL byte at offset 45"},
      {std::string(R"({"function":"topo","build":"linux","args":[]} )") + '\0' + "{}",
       "a NUL byte at offset 46"},
      {R"({"function":"topo","build":"linux","args":[]} {})", "more than one value"},
      {R"({"function":"topo","build":"linux","args":[]}])", "more than one value"},
      {R"({"function":"to\u0000po","build":"linux","args":[]})",
       "unknown function \"to\\u0000po\"\n"},
      {R"({"function":"topo","build":"linux\u0000","args":[]})",
       "unknown build \"linux\\u0000\" (linux or windows)\n"},
  };
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(request);
    const ToolRun run = CallTool(request);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(OneLine(run.err)) << run.err;
    EXPECT_EQ(run.err.rfind("phytokern-call: malformed request: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  const ToolRun usage = CallTool("{}", "--frobnicate");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: phytokern-call"), std::string::npos);
}

TEST(CallTool, RefusedCallsExitOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"function":"sizorg","build":"linux","args":[)" + Scalars(21) + "]}",
       "phytokern-call: sizorg: wrong number of input arguments: 20 expected, 21 given\n"},
      {R"({"function":"sizorg","build":"windows","args":[)" + Scalars(21) + "]}",
       "phytokern-call: sizorg: wrong number of input arguments: 22 expected, 21 given\n"},
      {R"({"function":"qorg","build":"linux","args":[)" + Scalars(11) + R"(],"results":2})",
       "phytokern-call: qorg: wrong number of output arguments: 3 expected, 2 given\n"},
  };
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(request);
    const ToolRun run = CallTool(request);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, message);
  }
  const ToolRun topo = CallTool(R"({"function":"topo","build":"linux","args":[)" + Scalars(20) + "]}");
  EXPECT_EQ(topo.status, 1);
  EXPECT_TRUE(topo.out.empty());
  EXPECT_TRUE(OneLine(topo.err));
  EXPECT_EQ(topo.err.rfind("phytokern-call: topo: ", 0), 0u) << topo.err;

  const ToolRun missing = CallTool(R"({"function":"topo","build":"linux","args":[]})",
                               "--plugin /nonexistent/libphytokern.so");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("phytokern-call: cannot load /nonexistent/libphytokern.so", 0), 0u)
      << missing.err;
}

TEST(CallTool, ResultsRoundTripEveryReal) {
  // Through the test plug-in, whose function 1 hands its arguments back.
  const std::string request =
      R"({"function":"topo","build":"linux","results":3,"args":[)"
      R"({"dims":[2,1,3],"data":[0.1,-0.0,"nan","inf","-inf",1e300]},)"
      R"({"dims":[1,2],"data":[5e-324,-12345678901234567]},)"
      R"({"dims":[0,3],"data":[]}]})";
  const ToolRun run = CallTool(request, std::string("--plugin '") + PK_TEST_PLUGIN + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty());
  std::vector<Value> results;
  std::string error;
  ASSERT_TRUE(pk::call::ParseResults(run.out, &results, &error)) << error << "\n" << run.out;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].dims, (std::vector<int>{2, 1, 3}));
  const std::vector<double>& d = results[0].data;
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0], 0.1);
  EXPECT_TRUE(d[1] == 0.0 && std::signbit(d[1]));
  EXPECT_TRUE(std::isnan(d[2]));
  EXPECT_EQ(d[3], std::numeric_limits<double>::infinity());
  EXPECT_EQ(d[4], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(d[5], 1e300);
  EXPECT_EQ(results[1], Value::Matrix(1, 2, {5e-324, -12345678901234567.0}));
  EXPECT_EQ(results[2], Value::Matrix(0, 3, {}));
}

TEST(CallTool, SeedMakesPsoFitRepeatable) {
  pk::call::Request r;
  r.function = "PSO_fit";
  r.build = scihost::Build::Windows;
  r.results = 6;
  const Value X = Value::Matrix(2, 2, {1, 2, 3, 4});
  r.args = {X, Value::Matrix(2, 2, {0, 0, 0, 0}), X, Value::Matrix(1, 2, {5, 1}),
            Value::Scalar(1), Value::Scalar(5), Value::Scalar(0), Value::Matrix(1, 2, {9, 9}),
            Value::Matrix(2, 1, {10, 10}), Value::Matrix(2, 1, {-10, -10}),
            Value::Matrix(2, 1, {-100, -100}), Value::Matrix(2, 1, {100, 100})};
  r.seed = 1700000000;
  const ToolRun first = CallTool(pk::call::EncodeRequest(r));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(CallTool(pk::call::EncodeRequest(r)).out, first.out);
  r.seed = 1700000001;
  EXPECT_NE(CallTool(pk::call::EncodeRequest(r)).out, first.out);
  std::vector<Value> results;
  std::string error;
  ASSERT_TRUE(pk::call::ParseResults(first.out, &results, &error)) << error;
  EXPECT_EQ(results.size(), 6u);
  EXPECT_EQ(results[2], r.args[3]) << "result 3 is f, unchanged";
}

}  // namespace
}  // namespace call_tool_test
