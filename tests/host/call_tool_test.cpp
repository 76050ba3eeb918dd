// phytokern-call run as a process: results, refusals and malformed requests,
// and requests refused as they are read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "request.h"

namespace call_tool_test {
namespace {

namespace fs = std::filesystem;
using scihost::Value;

// A status of -1 means no exit status was obtained, as when the process was killed by a signal.
// The tests expect 0, 1 or 2, so a crash can't pass for a refusal.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Binary mode keeps the bytes as they were written. A file that can't be opened gives an empty
// string, so an absent output reads the same as an empty one.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The request goes through a file, not the command line, so NUL bytes, quotes and megabyte names
// reach the tool unchanged. The options are pasted into the shell command as they are, so a caller
// whose option holds a path has to quote it.
ToolRun CallTool(const std::string& request, const std::string& options = "") {
  // The process id keeps concurrent test processes apart, and the counter keeps calls within one
  // process apart.
  static int serial = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("pk_call_tool_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
  fs::create_directories(dir);
  // The stream is a temporary that is destroyed at the end of this statement, so the request is
  // flushed and closed before the shell opens it.
  std::ofstream(dir / "request.json", std::ios::binary) << request;
  const std::string command = std::string("'") + PK_CALL_TOOL + "' " + options + " < '" +
                              (dir / "request.json").string() + "' > '" +
                              (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int raw = std::system(command.c_str());
  ToolRun run;
  // A shell stands between the test and the tool, so a tool killed by a signal may show up as 128
  // plus the signal number instead of -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = Slurp(dir / "out");
  run.err = Slurp(dir / "err");
  fs::remove_all(dir);
  return run;
}

/// Runs the tool on the bytes of input with its address space bounded: a tool
/// that needs more memory than that fails (with std::bad_alloc).
ToolRun CallToolWithin(const fs::path& input, rlim_t addressSpace) {
  // The name depends on the process id alone, so two of these calls must not overlap in one
  // process.
  const fs::path dir = fs::temp_directory_path() / ("pk_call_within_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "out", err = dir / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    // Soft and hard limit are set alike. The limit survives execl, so it governs the tool and
    // leaves the test process unbounded.
    const rlimit limit{addressSpace, addressSpace};
    // Opening a directory read-only succeeds, so a directory can be passed as input and the
    // failure then comes from the tool's own first read.
    const int in = open(input.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 marks a failed setup and 127 a failed execl, neither of which a test expects.
    // _exit is used because exit would flush stdio buffers copied from the parent and run its exit
    // handlers a second time.
    if (setrlimit(RLIMIT_AS, &limit) != 0 || in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 ||
        dup2(o, 1) < 0 || dup2(e, 2) < 0)
      _exit(126);
    execl(PK_CALL_TOOL, PK_CALL_TOOL, static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  ToolRun run;
  // This waits without a deadline, which suits inputs that end or are refused early. The status
  // stays -1 if the fork failed or a signal ended the tool.
  if (pid > 0 && waitpid(pid, &raw, 0) == pid) run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = Slurp(out);
  run.err = Slurp(err);
  fs::remove_all(dir);
  return run;
}

/// Runs the tool with its standard input a pipe that holds `prefix` and then
/// stays open, with nothing more, for as long as the tool runs (at most
/// `seconds`, after which it is killed and the status is -1); its address
/// space bounded as above.
ToolRun CallToolOnOpenPipe(const std::string& prefix, rlim_t addressSpace, int seconds) {
  const fs::path dir = fs::temp_directory_path() / ("pk_call_pipe_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "out", err = dir / "err";
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{addressSpace, addressSpace};
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child gives up its copy of the write end, which leaves the parent's as the one that
    // keeps the stream open. Otherwise the tool would be holding its own input open and could
    // never see its end.
    if (setrlimit(RLIMIT_AS, &limit) != 0 || o < 0 || e < 0 || dup2(ends[0], 0) < 0 ||
        dup2(o, 1) < 0 || dup2(e, 2) < 0 || close(ends[1]) != 0)
      _exit(126);
    execl(PK_CALL_TOOL, PK_CALL_TOOL, static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the read end gone, the tool is the last reader, so writes fail once
  // it exits instead of filling a pipe that nobody empties.
  close(ends[0]);
  // A tool that stops early must not end the test with SIGPIPE.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  // A blocking write to a full pipe would stall the loop, which must keep polling the child and
  // the deadline. With this flag a full pipe makes write return -1, and the rest is tried on the
  // next round.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  int raw = 0;
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    // Once the prefix is out nothing more is written, but the end stays open, so the tool sees
    // neither data nor end of file.
    if (sent < prefix.size()) {
      const ssize_t n = write(ends[1], prefix.data() + sent, prefix.size() - sent);
      // A write may take part of the data, so the count decides where the next one starts. A -1
      // from a full pipe or a departed reader is passed over, as the checks below end the loop.
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    // With WNOHANG the call returns 0 while the tool still runs, so this both polls for its end
    // and reaps it.
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child is reaped here so that no zombie remains. The status keeps its initial
      // -1, which the caller reads as a timeout.
      waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Closing this any earlier would signal end of file, and the tool could then refuse the text for
  // being unfinished and not for the fault under test.
  close(ends[1]);
  signal(SIGPIPE, previous);
  run.out = Slurp(out);
  run.err = Slurp(err);
  fs::remove_all(dir);
  return run;
}

// The first newline must also be the last character: "a\n" passes, while "a\nb\n" fails because
// its first newline is at 1 and not 3. Empty text fails too.
bool OneLine(const std::string& s) {
  return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

// Gives n comma-separated 1 by 1 arguments without the enclosing brackets, so callers can splice
// them into a list. Zero gives an empty string.
std::string Scalars(int n) {
  std::string args;
  for (int i = 0; i < n; ++i) args += std::string(i ? "," : "") + R"({"dims":[1,1],"data":[1]})";
  return args;
}

TEST(CallTool, MalformedRequestsExitTwo) {
  // Pairs a request with a fragment its message must contain. Offsets count from zero: the
  // complete request with no arguments is 45 bytes long, so a NUL right after it is at offset 45,
  // or 46 with a space between. Those NULs are appended to a std::string because a plain literal
  // would be cut off at the first one.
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
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(run.err.rfind("phytokern-call: malformed request: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  // An unknown option shares status 2 with malformed requests but is answered with the usage text.
  const ToolRun usage = CallTool("{}", "--frobnicate");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: phytokern-call"), std::string::npos);
}

TEST(CallTool, RefusedCallsExitOne) {
  // These requests are well formed, so the refusal comes from the call and the status is 1, not 2.
  // The same 21 arguments are one too many for the linux sizorg and one too few for the windows
  // one, which shows that the build selects the count.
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

  // The loader's own explanation follows the path and varies by system, so just the start of the
  // message is compared.
  const ToolRun missing = CallTool(R"({"function":"topo","build":"linux","args":[]})",
                               "--plugin /nonexistent/libphytokern.so");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("phytokern-call: cannot load /nonexistent/libphytokern.so", 0), 0u)
      << missing.err;
}

// Calls the parsers directly, since the fault kind they report is not visible in the tool's output
// except through its status.
TEST(CallTool, BoundsAreCheckedAsTheRequestIsRead) {
  const std::string head = R"({"function":"topo","build":"linux","args":[)";
  struct Case {
    std::string text;
    bool ok;
    pk::call::RequestFault fault;
    std::string message;
  };
  // The request object, the args array, the argument object and the data array make levels 1 to 4.
  // Four more arrays inside data reach level 8, which the depth check lets through, so the
  // complaint is about the element. The next text has one array more and fails on depth.
  const std::string depth8 = R"({"function":"topo","build":"linux","args":[{"dims":[1,1],"data":[[[[[1]]]]]}]})";
  const std::string depth9 = R"({"function":"topo","build":"linux","args":[{"dims":[1,1],"data":[[[[[[1]]]]]]}]})";
  const std::vector<Case> cases = {
      // As many arguments as the host takes: read, for the host to refuse.
      {head + Scalars(1023) + "]}", true, {}, ""},
      {head + Scalars(1024) + "]}", false, pk::call::RequestFault::kBeyondLimits,
       "more than 1023 arguments at [\"args\"][1023]"},
      {depth8, false, pk::call::RequestFault::kMalformed,
       "argument 1: data element 1 is neither a number"},
      {depth9, false, pk::call::RequestFault::kMalformed,
       "nesting deeper than 8 levels at [\"args\"][0][\"data\"][0][0][0][0]"},
      {head + R"({"dims":[1,1],"data":[1e999]}]})", false, pk::call::RequestFault::kMalformed,
       "a number no double holds at byte 70: \"1e999\""},
  };
  // Messages are compared as prefixes. The depth case lists four [0] steps after "data", which
  // lead to the level 8 array, and the reported path may go on to the ninth.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    pk::call::Request request;
    std::string error;
    pk::call::RequestFault fault = pk::call::RequestFault::kMalformed;
    EXPECT_EQ(pk::call::ParseRequest(c.text, &request, &error, &fault), c.ok) << error;
    if (c.ok) continue;
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }

  std::string results = R"({"results":[)";
  // The inclusive bound builds one result more than the host allows. The message counts from zero,
  // so the first one too many is at index 1024.
  for (int k = 0; k <= scihost::kMaxResults; ++k) results += std::string(k ? "," : "") + R"({"dims":[0,0],"data":[]})";
  std::vector<Value> values;
  std::string error;
  EXPECT_FALSE(pk::call::ParseResults(results + "]}", &values, &error));
  EXPECT_EQ(error, "the results: more than 1024 results at [\"results\"][1024]");
}

// What the tool takes for a hostile request follows its bounds, not the
// request's length: each is refused with its own message well inside an
// address space that reading the whole of it into a tree would pass.
TEST(CallTool, HostileRequestsAreRefusedWithinTheirBounds) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kAddressSanitizer = true;
#else
  constexpr bool kAddressSanitizer = false;
#endif
  // The flag is an ordinary constant so that the rest of the test is compiled in both kinds of
  // build, even where it is skipped.
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves more address space than any bound";
  const fs::path dir = fs::temp_directory_path() / ("pk_call_hostile_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::size_t n = 50'000'000;
  // The brackets balance, so these 100 MB are valid JSON and nothing but the depth bound can
  // refuse them.
  std::ofstream(dir / "brackets", std::ios::binary) << std::string(n, '[') << std::string(n, ']');
  {
    std::ofstream args(dir / "args", std::ios::binary);
    args << R"({"function":"topo","build":"linux","args":[)";
    // An argument and its comma take 26 bytes, so the file comes to about 99 MB, all of it well
    // formed. The refusal is due at the 1024th argument.
    for (int k = 0; k < 3'800'000; ++k) args << (k ? "," : "") << R"({"dims":[1,1],"data":[1]})";
    args << "]}";
  }
  // The host's stack takes 1 GiB of address space from the start.
  constexpr rlim_t kGiB = rlim_t{1} << 30;
  // Status 2 goes with malformed text, and 1 with a request beyond the limits or one that can't be
  // read. The directory serves as an input itself, so it must last until the loop is done.
  const std::vector<std::tuple<fs::path, rlim_t, int, std::string>> cases = {
      {dir / "brackets", 2 * kGiB, 2,
       "phytokern-call: malformed request: nesting deeper than 8 levels at [0][0][0][0][0][0][0][0]\n"},
      {dir / "args", 2 * kGiB, 1,
       "phytokern-call: request refused: more than 1023 arguments at [\"args\"][1023]\n"},
      // A text that never ends is refused at its first byte, not read to the bound.
      {"/dev/zero", 2 * kGiB, 2, "phytokern-call: malformed request: a NUL byte at offset 0\n"},
      {dir, 2 * kGiB, 1,
       "phytokern-call: the request from standard input: the text cannot be read: Is a directory\n"},
  };
  for (const auto& [input, addressSpace, status, message] : cases) {
    SCOPED_TRACE(input.string());
    const ToolRun run = CallToolWithin(input, addressSpace);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.err, message);
    EXPECT_TRUE(run.out.empty());
  }
  fs::remove_all(dir);
}

// The request is parsed as it arrives: a fault is refused as soon as its byte
// is read, whatever follows or does not yet, and no more of the stream is held.
TEST(CallTool, RequestsAreRefusedAtTheirFirstBadByte) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kAddressSanitizer = true;
#else
  constexpr bool kAddressSanitizer = false;
#endif
  const std::string head = R"({"function":"topo","build":"linux","args":[)";
  const std::string whole = head + "]}";
  // No prefix here is followed by end of file, so a tool that waited for the whole request would
  // run into the deadline. Offsets count from zero and bytes from one: 43 bytes of head, 25 of
  // argument and 2 of separator put the NUL at offset 70, while the brace after the 45-byte
  // request and a space is byte 47.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"x", 2,
       "phytokern-call: malformed request: not valid JSON at line 1, column 1: syntax error while"
       " parsing value - invalid literal; last read: \"x\"\n"},
      {std::string(1, '\0'), 2, "phytokern-call: malformed request: a NUL byte at offset 0\n"},
      {head + R"({"dims":[1,1],"data":[1]}, )" + '\0', 2,
       "phytokern-call: malformed request: a NUL byte at offset 70\n"},
      {head + "[[[[[[[[[", 2,
       "phytokern-call: malformed request: nesting deeper than 8 levels at"
       " [\"args\"][0][0][0][0][0][0][0]\n"},
      {head + Scalars(1024), 1,
       "phytokern-call: request refused: more than 1023 arguments at [\"args\"][1023]\n"},
      {whole + " {", 2,
       "phytokern-call: malformed request: more than one value: text after it at byte 47\n"},
  };
  // The host's stack takes 1 GiB of address space from the start.
  constexpr rlim_t kAddressSpace = rlim_t{3} << 29;
  for (const auto& [prefix, status, message] : cases) {
    SCOPED_TRACE(prefix.substr(0, 80));
    // The sanitizer's reservations would break any bound, so its builds run unbounded and still
    // check that the refusal is prompt. Elsewhere the bound is 1.5 GiB, about half a GiB above the
    // host's stack.
    const ToolRun run = CallToolOnOpenPipe(prefix, kAddressSanitizer ? RLIM_INFINITY : kAddressSpace, 20);
    EXPECT_EQ(run.status, status) << "-1: still reading after 20 s";
    EXPECT_EQ(run.err, message);
    EXPECT_TRUE(run.out.empty());
  }
}

// The reader under the tool, with a small bound: a stream that never ends is
// refused once the byte past the bound arrives, having read a block at most
// beyond it.
TEST(CallTool, AStreamIsReadUpToItsBoundAndNoFurther) {
  constexpr std::size_t kBound = 100'000;
  const pk::json_text::Limits limits{.maxBytes = kBound, .maxDepth = 8, .maxElements = 16};
  struct Case {
    std::string prefix;
    char fill;
    pk::json_text::Fault fault;
    std::string message;
  };
  // The first three endless streams stall in white space, in a string and in a number, so the byte
  // bound must hold even when no token is ever completed. The last two break another rule first
  // and must report that one: in "[1,," the second comma is column 4.
  const std::vector<Case> cases = {
      {"[", ' ', pk::json_text::Fault::kTooLong, "the text is longer than the limit of 100000 bytes"},
      {"\"", 'f', pk::json_text::Fault::kTooLong, "the text is longer than the limit of 100000 bytes"},
      {"[1", '1', pk::json_text::Fault::kTooLong, "the text is longer than the limit of 100000 bytes"},
      {"[", '[', pk::json_text::Fault::kTooDeep, "nesting deeper than 8 levels at [0][0][0][0][0][0][0]"},
      {"[1", ',', pk::json_text::Fault::kSyntax, "not valid JSON at line 1, column 4: syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + c.fill);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Writes the prefix, then the fill byte for ever, until the reader closes its end.
    std::size_t written = 0;
    // The writer needs its own thread because it sends more than a pipe holds, so writing before
    // reading would block for good. SIGPIPE is ignored meanwhile so that the reader's closing
    // makes write return -1, which ends the loop.
    std::thread writer([&] {
      const auto previous = signal(SIGPIPE, SIG_IGN);
      std::string block = c.prefix + std::string((1 << 16) - c.prefix.size(), c.fill);
      for (ssize_t n; (n = write(ends[1], block.data(), block.size())) > 0;) {
        written += static_cast<std::size_t>(n);
        // From the second block on there is fill alone, so the prefix appears once at the head of
        // the stream.
        block.assign(block.size(), c.fill);
      }
      signal(SIGPIPE, previous);
    });
    // Bytes waiting in the pipe count as written though the parser never took them, so the ceiling
    // below has to allow for the pipe's size.
    const int capacity = fcntl(ends[0], F_GETPIPE_SZ);
    nlohmann::json value;
    std::string error;
    pk::json_text::Fault fault = pk::json_text::Fault::kNone;
    EXPECT_FALSE(pk::json_text::ParseStream(ends[0], limits, &value, &error, &fault));
    // This has to come before the join: a writer blocked on a full pipe is released by the last
    // reader closing, and joining first would wait for ever. The join in turn completes the
    // writer's count before it is read below.
    close(ends[0]);
    writer.join();
    close(ends[1]);
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    EXPECT_TRUE(value.is_null());
    // What it read is the bound and a block at most; the rest was in the pipe.
    ASSERT_GT(capacity, 0);
    // For a pipe of 65536 bytes the ceiling is 100000 + 3 * 65536 = 296608 bytes.
    EXPECT_LE(written, kBound + (std::size_t{1} << 16) + static_cast<std::size_t>(capacity) +
                           (std::size_t{1} << 16));
  }
}

TEST(CallTool, MessagesQuoteAShortPrefixOfAName) {
  // A name of 1 MiB is put in each place that a message quotes from, and 40 characters of it
  // followed by an ellipsis are expected back.
  const std::string name(1 << 20, 'f');
  const std::string cut = "\"" + std::string(40, 'f') + "\"...";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"function":")" + name + R"(","build":"linux","args":[]})", "unknown function " + cut},
      {R"({"function":"topo","build":")" + name + R"(","args":[]})", "unknown build " + cut},
      {R"({"function":"topo","build":"linux","args":[],")" + name + R"(":1})",
       "unknown member " + cut + " in the request"},
      {R"({"function":"topo","build":"linux","args":[{"dims":[1,1],"data":[1],")" + name + R"(":1}]})",
       "argument 1: unknown member " + cut + " in a value"},
      {R"({"function":"topo","build":"linux","args":[{")" + name + R"(":1,")" + name + R"(":1}]})",
       "member " + cut + " given twice at [\"args\"][0]"},
  };
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(message);
    const ToolRun run = CallTool(request);
    EXPECT_EQ(run.status, 2);
    // Bounding the whole message also catches the long name being repeated somewhere outside the
    // expected fragment.
    EXPECT_LT(run.err.size(), 200u);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

TEST(CallTool, ResultsRoundTripEveryReal) {
  // Through the test plug-in, whose function 1 hands its arguments back.
  const std::string request =
      R"({"function":"topo","build":"linux","results":3,"args":[)"
      R"({"dims":[2,1,3],"data":[0.1,-0.0,"nan","inf","-inf",1e300]},)"
      R"({"dims":[1,2],"data":[5e-324,-12345678901234567]},)"
      R"({"dims":[0,3],"data":[]}]})";
  // Success requires three results for the three arguments. The values include both infinities, a
  // NaN, a negative zero, the smallest subnormal and an integer above 2^53, which is rounded to
  // the nearest double when read.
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
  // Negative zero compares equal to zero, so the sign bit is checked separately. The NaN below
  // needs isnan because it is unequal even to itself.
  EXPECT_TRUE(d[1] == 0.0 && std::signbit(d[1]));
  EXPECT_TRUE(std::isnan(d[2]));
  EXPECT_EQ(d[3], std::numeric_limits<double>::infinity());
  EXPECT_EQ(d[4], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(d[5], 1e300);
  EXPECT_EQ(results[1], Value::Matrix(1, 2, {5e-324, -12345678901234567.0}));
  EXPECT_EQ(results[2], Value::Matrix(0, 3, {}));
}

// The request is built as a struct and encoded, so this also takes EncodeRequest's output through
// the tool's parser. The windows build is chosen because the linux one has no PSO_fit.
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
  // The second run is a new process, so equal output can't come from state kept between calls. The
  // next seed must then change the output, which shows that the seed is really used.
  EXPECT_EQ(CallTool(pk::call::EncodeRequest(r)).out, first.out);
  r.seed = 1700000001;
  EXPECT_NE(CallTool(pk::call::EncodeRequest(r)).out, first.out);
  std::vector<Value> results;
  std::string error;
  ASSERT_TRUE(pk::call::ParseResults(first.out, &results, &error)) << error;
  EXPECT_EQ(results.size(), 6u);
  // Results and arguments are indexed from zero here, so this compares the third result with the
  // fourth argument.
  EXPECT_EQ(results[2], r.args[3]) << "result 3 is f, unchanged";
}

}  // namespace
}  // namespace call_tool_test
