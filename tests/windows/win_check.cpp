/*
 * Runs the registered test cases in turn and counts the failed ones. Fail only prints and raises a
 * shared failure count; RunAll compares that count before and after each case, so several failed
 * checks still make one failed case. Live Trace objects form a stack of notes that Fail prints,
 * oldest first.
 */
#include "win_check.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

namespace test_support {

namespace {

std::vector<std::string>& Traces() {
  static std::vector<std::string> traces;
  return traces;
}

int g_failures = 0;

}  // namespace

// The list is built on first use, since static Register objects in other sources may run before
// the globals here are set up.
std::vector<Case>& Registry() {
  static std::vector<Case> cases;
  return cases;
}

void Fail(const char* file, int line, const std::string& what) {
  ++g_failures;
  std::fprintf(stderr, "%s:%d: failed: %s\n", file, line, what.c_str());
  for (const std::string& t : Traces()) std::fprintf(stderr, "    in %s\n", t.c_str());
}

Trace::Trace(std::string note) { Traces().push_back(std::move(note)); }
Trace::~Trace() { Traces().pop_back(); }

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so n counts no terminator: L"é" gives 2.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

int RunAll(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : "";
  int failed = 0;
  int ran = 0;
  for (const Case& c : Registry()) {
    // An empty filter is found in every name, so it selects all cases.
    if (std::strstr(c.name, filter) == nullptr) continue;
    ++ran;
    std::fprintf(stderr, "[ RUN  ] %s\n", c.name);
    const int before = g_failures;
    const DWORD start = ::GetTickCount();
    c.run();
    const bool ok = g_failures == before;
    failed += ok ? 0 : 1;
    std::fprintf(stderr, "[ %s ] %s (%lu ms)\n", ok ? " OK " : "FAIL", c.name,
                 static_cast<unsigned long>(::GetTickCount() - start));
  }
  std::fprintf(stderr, "%d of %d cases passed\n", ran - failed, ran);
  if (ran == 0) return 1;  // a filter that selects nothing is a mistake
  return failed;
}

}  // namespace test_support

int main(int argc, char** argv) { return test_support::RunAll(argc, argv); }
