// A small test harness for the programs that run under wine: GoogleTest
// needs std::mutex, which mingw's default (win32-thread) runtime lacks.
// Each case runs in turn; the program's exit code is the number of failed
// cases (0 when all passed).
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace test_support {

struct Case {
  const char* name;
  void (*run)();
};

std::vector<Case>& Registry();

struct Register {
  Register(const char* name, void (*run)()) { Registry().push_back({name, run}); }
};

/// Reports a failed check of the running case, with the active traces.
void Fail(const char* file, int line, const std::string& what);

/// A note printed with every failure inside its scope.
class Trace {
 public:
  explicit Trace(std::string note);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
};

std::string Narrow(std::wstring_view text);

template <typename T>
std::string Show(const T& v) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    std::ostringstream out;
    out << static_cast<const void*>(v);
    return out.str();
  } else if constexpr (std::is_convertible_v<const T&, std::wstring_view>) {
    // Built by appending: GCC 12 sees a false overlap in "..." + std::string&&.
    std::string quoted(1, '"');
    quoted += Narrow(std::wstring_view(v));
    quoted += '"';
    return quoted;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return "\"" + std::string(std::string_view(v)) + "\"";
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
  }
}

/// Runs every case whose name contains argv[1] (all without an argument).
int RunAll(int argc, char** argv);

}  // namespace test_support

#define WT_TEST(name)                                                  \
  static void name();                                                  \
  static const ::test_support::Register name##_registered(#name, &name);   \
  static void name()

#define WT_TRACE_CAT2(a, b) a##b
#define WT_TRACE_CAT(a, b) WT_TRACE_CAT2(a, b)
#define TRACE(note) const ::test_support::Trace WT_TRACE_CAT(trace_, __LINE__)(note)

#define CHECK(cond) \
  ((cond) ? (void)0 : ::test_support::Fail(__FILE__, __LINE__, "CHECK(" #cond ")"))

#define WT_CMP(a, op, b, on_fail)                                                              \
  do {                                                                                         \
    const auto& wt_a = (a);                                                                    \
    const auto& wt_b = (b);                                                                    \
    if (!(wt_a op wt_b)) {                                                                     \
      ::test_support::Fail(__FILE__, __LINE__,                                                     \
                       #a " " #op " " #b ": " + ::test_support::Show(wt_a) + " vs " + ::test_support::Show(wt_b)); \
      on_fail;                                                                                 \
    }                                                                                          \
  } while (0)

#define CHECK_EQ(a, b) WT_CMP(a, ==, b, (void)0)
#define CHECK_NE(a, b) WT_CMP(a, !=, b, (void)0)
#define CHECK_LT(a, b) WT_CMP(a, <, b, (void)0)
#define CHECK_LE(a, b) WT_CMP(a, <=, b, (void)0)
#define CHECK_GT(a, b) WT_CMP(a, >, b, (void)0)
#define CHECK_GE(a, b) WT_CMP(a, >=, b, (void)0)
#define CHECK_NEAR(a, b, tol) WT_CMP(std::fabs(static_cast<double>(a) - static_cast<double>(b)), <=, tol, (void)0)

// The REQUIRE forms end the running case (or helper) at once.
#define REQUIRE(cond)                                                          \
  do {                                                                         \
    if (!(cond)) {                                                             \
      ::test_support::Fail(__FILE__, __LINE__, "REQUIRE(" #cond ")");              \
      return;                                                                  \
    }                                                                          \
  } while (0)
#define REQUIRE_EQ(a, b) WT_CMP(a, ==, b, return)
#define REQUIRE_NE(a, b) WT_CMP(a, !=, b, return)
#define REQUIRE_GT(a, b) WT_CMP(a, >, b, return)
#define REQUIRE_GE(a, b) WT_CMP(a, >=, b, return)
