// The common blocks and the operations a plug-in calls, over the host's call state.
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_interface.h"
#include "host_state.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature. The Clang test is
// nested because a preprocessor without __has_feature could not parse the call in the same
// condition.
#  define SCIHOST_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define SCIHOST_ASAN 1
#  endif
#endif
#if defined(SCIHOST_ASAN)
#  include <sanitizer/asan_interface.h>
#endif
#if defined(__linux__)
#  include <sys/mman.h>
#endif

// mingw's GCC checks "printf" formats against the Microsoft runtime, which
// lacks %zu; the host formats through mingw's own C99 printf and is checked
// against that.
#if defined(__MINGW32__)
#  if !__USE_MINGW_ANSI_STDIO
#    error "the host formats through mingw's C99 printf (__USE_MINGW_ANSI_STDIO)"
#  endif
#  define SCIHOST_PRINTF gnu_printf
#else
#  define SCIHOST_PRINTF printf
#endif

namespace {

constexpr int kComInts = 64;
// Result k is read at PK_INTERSCI_LHSVAR + k with k counted from 1, so the last slot is
// PK_INTERSCI_LHSVAR + kMaxResults and the array needs one more int than that index.
constexpr int kIntersciInts = PK_INTERSCI_LHSVAR + 1 + scihost::kMaxResults;

// Handed out by GetData for a position that holds nothing, so that a faulty
// routine reads zeros instead of arbitrary memory.
alignas(8) int g_scratch[64];

std::string Format(const char* format, va_list args) __attribute__((format(SCIHOST_PRINTF, 1, 0)));
// Formats twice: once into nothing to learn the length, then into a string of that size. The first
// pass consumes its va_list, hence the copy. The extra byte takes the NUL that vsnprintf writes
// and is cut off again. If measuring fails, the unexpanded format is returned.
std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return format;
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), format, args);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::string Printf(const char* format, ...) __attribute__((format(SCIHOST_PRINTF, 1, 2)));
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = Format(format, args);
  va_end(args);
  return s;
}

// The name comes with its length as a separate argument and need not end in NUL: reading stops at
// the first NUL or after len characters. A null name falls back to that of the current call.
std::string Name(const char* fname, unsigned long len) {
  if (fname == nullptr) return scihost::detail::Host().fname;
  return std::string(fname, strnlen(fname, len));
}

void Log(scihost::HostOp op) { scihost::detail::Host().ops.push_back(std::move(op)); }

const char* ShapeName(scihost::detail::Variable::Shape shape) {
  using Shape = scihost::detail::Variable::Shape;
  switch (shape) {
    case Shape::Matrix: return "a real matrix";
    case Shape::Hyper: return "a hypermatrix";
    case Shape::Text: return "a string";
    case Shape::Created: return "a created variable";
    case Shape::None: break;
  }
  return "nothing";
}

// Shared by checkrhs_ and checklhs_; returns 1 to go on and 0 after recording the error. A null
// bound fails the check whatever the count. Equal bounds are reported as one number ("2
// expected"), others as a range ("2 to 4 expected").
int CheckCount(scihost::HostOp::Kind kind, const char* what, int given, char* fname,
               const int* iMin, const int* iMax, unsigned long fname_len) {
  const std::string name = Name(fname, fname_len);
  const int lo = iMin ? *iMin : 0;
  const int hi = iMax ? *iMax : 0;
  const bool ok = iMin && iMax && given >= lo && given <= hi;
  Log({kind, lo, 0, hi, ok, name});
  if (ok) return 1;
  std::string expected = lo == hi ? std::to_string(lo)
                                  : std::to_string(lo) + " to " + std::to_string(hi);
  scihost::detail::Fail(0, Printf("%s: wrong number of %s arguments: %s expected, %d given",
                                  name.c_str(), what, expected.c_str(), given));
  return 0;
}

}  // namespace

extern "C" {

// Storage for every variable, addressed in 8-byte words. The array has its full size from the
// start; how much of it a call may fill is decided in Place by capacityBytes.
alignas(64) PK_HOST_API double stack_[scihost::detail::kStackMaxWords];
PK_HOST_API int com_[kComInts];
PK_HOST_API int intersci_[kIntersciInts];
}  // extern "C"

namespace {

// The stack is far larger than the caches, and a plug-in's arrays on it are
// written and read in long runs: huge pages spare the TLB its misses. Advice
// only, given before any page is touched; a kernel without it declines.
bool AdviseHugePages() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(stack_);
  // Only whole 2 MiB pages inside the array are advised, so the start is rounded up and the end
  // down: an array from 3 MiB to 9 MiB gives 4 MiB to 8 MiB. An array without a whole page gives
  // to <= from and no call.
  const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (begin + sizeof stack_) & ~(kHuge - 1);
  return to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
#else
  return false;
#endif
}

[[maybe_unused]] const bool g_hugePages = AdviseHugePages();

}  // namespace

extern "C" {

PK_HOST_API int checkrhs_(char* fname, int* iMin, int* iMax, unsigned long fname_len) {
  return CheckCount(scihost::HostOp::Kind::CheckRhs, "input", com_[PK_COM_RHS], fname, iMin,
                    iMax, fname_len);
}

PK_HOST_API int checklhs_(char* fname, int* iMin, int* iMax, unsigned long fname_len) {
  return CheckCount(scihost::HostOp::Kind::CheckLhs, "output", scihost::detail::Host().lhs,
                    fname, iMin, iMax, fname_len);
}

// Hands an argument to the routine as reals ('d') or 32-bit ints ('i'), converting it where it
// lies; heldAsInts records the present form. The place returned in l is a 1-based index into
// stack_ seen as that type. For a variable at word 10 the data start at word 12, so l is 13 for
// 'd' and 25 for 'i'.
PK_HOST_API int getrhsvar_(int* number, char* type, int* rows, int* cols, int* l,
                           unsigned long type_len) {
  using scihost::detail::Variable;
  auto& host = scihost::detail::Host();
  const int k = number ? *number : 0;
  const char t = (type && type_len >= 1) ? type[0] : '\0';
  // Starts as not ok, and each refusal logs it that way; only the end of the function sets ok.
  scihost::HostOp op{scihost::HostOp::Kind::TypedFetch, k, t, 0, false, {}};
  const char* fname = host.fname.c_str();
  auto refuse = [&](const std::string& why) {
    Log(op);
    scihost::detail::Fail(0, Printf("%s: argument %d: %s", fname, k, why.c_str()));
    return 0;
  };
  if (!rows || !cols || !l) return refuse("fetch without places for its shape");
  if (t != 'd' && t != 'i') return refuse(Printf("unknown fetch type \"%.*s\"",
                                                 static_cast<int>(type ? strnlen(type, type_len) : 0),
                                                 type ? type : ""));
  // Both limits are needed: com_ is exported, so its count can be changed from outside, while
  // argCount is the host's own.
  if (k < 1 || k > host.argCount || k > com_[PK_COM_RHS])
    return refuse(Printf("no such argument (%d given)", com_[PK_COM_RHS]));
  Variable& v = host.vars[static_cast<std::size_t>(k)];
  if (v.shape != Variable::Shape::Matrix)
    return refuse(std::string("a real matrix expected, got ") + ShapeName(v.shape));

  const std::size_t count = static_cast<std::size_t>(v.rows) * static_cast<std::size_t>(v.cols);
  if (t == 'i' && !v.heldAsInts) {
    const double* reals = stack_ + v.word + 2;
    // Checked as a whole first: a refused conversion leaves the reals as they were.
    for (std::size_t e = 0; e < count; ++e) {
      const double x = reals[e];
      if (!std::isfinite(x))
        return refuse(Printf("element %zu (%g) is not a finite number", e + 1, x));
      // Truncation comes before the range test, so 2147483647.5 is accepted as 2147483647, while
      // 2147483648 is refused. The conversion to int further down is defined only for values that
      // pass here.
      const double tr = std::trunc(x);
      if (tr < -2147483648.0 || tr > 2147483647.0)
        return refuse(Printf("element %zu (%.17g) is outside the 32-bit integer range", e + 1,
                             x));
    }
    // A workspace variable keeps its reals: the call converts a copy of its own.
    if (v.reference) {
      // Copied by value because Place resets slot k, the very one v refers to; the old word and
      // shape would be lost.
      const Variable shared = v;
      Variable* copy = nullptr;
      // Place has already recorded the stack-full error, so only the fetch itself is left to log.
      if (!scihost::detail::Place(k, shared.bytes, Variable::Shape::Matrix, &copy)) {
        Log(op);
        return 0;
      }
      // The copy takes the header along with the data. Place sets neither rows nor cols, so they
      // are restored by hand.
      std::memcpy(stack_ + copy->word, stack_ + shared.word, shared.bytes);
      copy->rows = shared.rows;
      copy->cols = shared.cols;
    }
  }
  // Slot k may by now describe the fresh copy, so the position of the data is taken from it anew.
  Variable& held = host.vars[static_cast<std::size_t>(k)];
  const std::size_t dataWord = held.word + 2;
  double* reals = stack_ + dataWord;
  int* ints = reinterpret_cast<int*>(reals);
  if (t == 'i' && !held.heldAsInts) {
    // Forward: int e overwrites the first half of real e/2, already read.
    for (std::size_t e = 0; e < count; ++e) ints[e] = static_cast<int>(reals[e]);
    // With the flag set, a second 'i' fetch returns the same ints, including what the routine
    // wrote there, instead of converting them again. CollectResults uses it to turn a returned
    // argument back into reals.
    held.heldAsInts = true;
  } else if (t == 'd' && held.heldAsInts) {
    // Backward: real e covers ints 2e and 2e+1, not yet read for e >= 1.
    for (std::size_t e = count; e-- > 0;) reals[e] = static_cast<double>(ints[e]);
    held.heldAsInts = false;
  }
  *rows = held.rows;
  *cols = held.cols;
  *l = t == 'd' ? static_cast<int>(dataWord + 1) : static_cast<int>(2 * dataWord + 1);
  op.ok = true;
  Log(op);
  return 1;
}

// Returns the start of the variable, header included, for arguments and created variables alike.
// Unlike getrhsvar_ it converts nothing, so the data are in whatever form the last typed fetch
// left them.
PK_HOST_API int* GetData(int k) {
  using scihost::detail::Variable;
  auto& host = scihost::detail::Host();
  const bool ok = k >= 1 && static_cast<std::size_t>(k) < host.vars.size() &&
                  host.vars[static_cast<std::size_t>(k)].shape != Variable::Shape::None;
  Log({scihost::HostOp::Kind::RawFetch, k, 0, 0, ok, {}});
  if (!ok) {
    scihost::detail::Fail(0, Printf("%s: no variable at position %d", host.fname.c_str(), k));
    // Cleared on each refusal, since a routine may have written through the pointer it got
    // earlier.
    std::memset(g_scratch, 0, sizeof g_scratch);
    return g_scratch;
  }
  return scihost::detail::Ints(host.vars[static_cast<std::size_t>(k)].word);
}

// Reserves space at a position above the arguments that is still free; with 3 arguments the lowest
// is 4, and positions may be skipped. The space is not initialised: the routine must write the
// header that Locate reads if the variable is to be a result. A null k counts as position 0 and is
// refused.
PK_HOST_API int createdata_(int* k, int bytes) {
  using scihost::detail::Variable;
  auto& host = scihost::detail::Host();
  const int p = k ? *k : 0;
  scihost::HostOp op{scihost::HostOp::Kind::Create, p, 0, bytes, false, {}};
  const char* fname = host.fname.c_str();
  std::string why;
  if (p <= host.argCount)
    why = p < 1 ? "no such position" : Printf("position %d holds argument %d", p, p);
  else if (p > scihost::kMaxPositions)
    why = Printf("positions above %d are not available", scihost::kMaxPositions);
  else if (static_cast<std::size_t>(p) < host.vars.size() &&
           host.vars[static_cast<std::size_t>(p)].shape != Variable::Shape::None)
    why = "position already created";
  else if (bytes < 0)
    why = Printf("negative size %d", bytes);
  if (!why.empty()) {
    Log(op);
    scihost::detail::Fail(0, Printf("%s: cannot create variable %d: %s", fname, p, why.c_str()));
    return 0;
  }
  Variable* placed = nullptr;
  op.ok = scihost::detail::Place(p, static_cast<std::size_t>(bytes), Variable::Shape::Created,
                                 &placed);
  Log(op);
  return op.ok ? 1 : 0;
}

// Runs the interface routine and, if no error was recorded, gathers its results. The return value
// is 0 in either case; the outcome is in the host's state. The gateway entry is logged first so
// that it precedes the routine's own operations.
PK_HOST_API int sci_gateway(char* fname, PkGatewayRoutine routine) {
  auto& host = scihost::detail::Host();
  host.gatewayCalled = true;
  std::string name = fname ? fname : "";
  Log({scihost::HostOp::Kind::Gateway, com_[PK_COM_FUNCTION], 0, 0, routine != nullptr, name});
  host.fname = name;
  if (!routine) {
    scihost::detail::Fail(0, Printf("%s: no interface routine", name.c_str()));
    return 0;
  }
  routine(fname);
  if (!host.failed) scihost::detail::CollectResults();
  return 0;
}

// Trailing line ends are dropped, so "bad size\n" is kept as "bad size". A message left empty, or
// a null format, becomes "error" with the code.
PK_HOST_API int Scierror(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format ? Format(format, args) : std::string();
  va_end(args);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.pop_back();
  if (message.empty()) message = Printf("error %d", code);
  scihost::detail::Fail(code, std::move(message));
  return 0;
}

}  // extern "C"

namespace scihost::detail {

// Both arguments count 8-byte words from the start of stack_. Without AddressSanitizer this does
// nothing, so no result may depend on it.
void Poison(std::size_t word, std::size_t words) {
#if defined(SCIHOST_ASAN)
  ASAN_POISON_MEMORY_REGION(stack_ + word, words * 8);
#else
  (void)word;
  (void)words;
#endif
}

void Unpoison(std::size_t word, std::size_t words) {
#if defined(SCIHOST_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(stack_ + word, words * 8);
#else
  (void)word;
  (void)words;
#endif
}

// Never destroyed: a program's own statics may still use the host (remove
// workspace variables) while the process exits.
State& Host() {
  static State* state = new State;
  return *state;
}

double* Words() { return stack_; }
int* Ints(std::size_t word) { return reinterpret_cast<int*>(stack_ + word); }

// The first error of a call is the one kept; later ones appear only in the operation log. The log
// entry takes a copy of the message, which lets the last line move it.
void Fail(int code, std::string message) {
  State& host = Host();
  Log({HostOp::Kind::Error, code, 0, 0, false, message});
  if (host.failed) return;
  host.failed = true;
  host.errorCode = code;
  host.message = std::move(message);
}

bool Place(int position, std::size_t bytes, Variable::Shape shape, Variable** placed) {
  State& host = Host();
  const std::size_t words = (bytes + 7) / 8;
  const std::size_t used = host.topWords * 8;
  const std::size_t capacity = host.capacityBytes;
  // The first test keeps the unsigned subtraction from wrapping. The gap must fit as well as the
  // variable.
  if (used > capacity || (capacity - used) / 8 < words + kGapWords) {
    const std::size_t room = used + kVariableGapBytes < capacity
                                 ? capacity - used - kVariableGapBytes
                                 : 0;
    Fail(0, Printf("%s: stack full: variable %d needs %zu bytes, %zu of %zu bytes are free",
                   host.fname.c_str(), position, bytes, room, capacity));
    return false;
  }
  // Growing the vector may move its elements, so references to other variables must not be held
  // across a call to Place.
  if (host.vars.size() <= static_cast<std::size_t>(position))
    host.vars.resize(static_cast<std::size_t>(position) + 1);
  Variable& v = host.vars[static_cast<std::size_t>(position)];
  v = Variable{};
  v.shape = shape;
  v.word = host.topWords;
  v.bytes = words * 8;
  // These words may still be poisoned from BeginCall, so they are opened before use. The gap
  // behind them is closed, which makes AddressSanitizer report a run past the variable's end.
  Unpoison(v.word, words);
  host.topWords += words;
  Poison(host.topWords, kGapWords);
  host.topWords += kGapWords;
  // Highest word reached, which tells BeginCall how far to poison again.
  if (host.topWords > host.poisonedWords) host.poisonedWords = host.topWords;
  *placed = &v;
  return true;
}

// Drops everything the last call placed but keeps the workspace below workspaceWords. Argument and
// result counts are reset here, so they must be set afterwards.
void BeginCall(std::string fname) {
  State& host = Host();
  // Closes the last call's area again, so that AddressSanitizer catches a pointer kept from that
  // call.
  if (host.poisonedWords > host.workspaceWords)
    Poison(host.workspaceWords, host.poisonedWords - host.workspaceWords);
  host.topWords = host.workspaceWords;
  host.argCount = 0;
  host.lhs = 0;
  host.gatewayCalled = false;
  host.failed = false;
  host.errorCode = 0;
  host.message.clear();
  host.fname = std::move(fname);
  // Positions count from 1; element 0 is an empty placeholder.
  host.vars.assign(1, Variable{});
  host.references.assign(1, nullptr);
  host.results.clear();
  host.ops.clear();
  // A result position the routine never sets stays 0, which CollectResults refuses instead of
  // reusing the last call's value.
  std::memset(intersci_ + PK_INTERSCI_LHSVAR + 1, 0, sizeof(int) * kMaxResults);
}

// Turns the positions the routine left in intersci_ into checked locations, stopping at the first
// bad one. Two results may name the same position: the first clears heldAsInts, so the data are
// not converted twice.
void CollectResults() {
  State& host = Host();
  const char* fname = host.fname.c_str();
  for (int k = 1; k <= host.lhs; ++k) {
    const int p = intersci_[PK_INTERSCI_LHSVAR + k];
    if (p < 1 || static_cast<std::size_t>(p) >= host.vars.size() ||
        host.vars[static_cast<std::size_t>(p)].shape == Variable::Shape::None) {
      Fail(0, Printf("%s: result %d names no variable (position %d)", fname, k, p));
      return;
    }
    Variable& v = host.vars[static_cast<std::size_t>(p)];
    if (v.shape == Variable::Shape::Matrix && v.heldAsInts) {
      const std::size_t count = static_cast<std::size_t>(v.rows) * static_cast<std::size_t>(v.cols);
      double* reals = stack_ + v.word + 2;
      const int* ints = reinterpret_cast<const int*>(reals);
      // Backward, because each real is twice as wide as an int and would otherwise overwrite ints
      // not yet read.
      for (std::size_t e = count; e-- > 0;) reals[e] = static_cast<double>(ints[e]);
      v.heldAsInts = false;
    }
    ResultLocation r;
    std::string why;
    if (!Locate(v, &r, &why)) {
      Fail(0, Printf("%s: result %d (position %d): %s", fname, k, p, why.c_str()));
      return;
    }
    r.position = p;
    host.results.push_back(std::move(r));
  }
}

// Checks a header written by the plug-in against the variable's size before anything relies on it.
// Text is copied out, but for reals dims points into the stack and dataWord names a place there,
// so both hold only while the variable stays in place.
bool Locate(const Variable& v, ResultLocation* r, std::string* why) {
  const int* h = Ints(v.word);
  const std::size_t extentInts = v.bytes / 4;
  auto malformed = [&](std::string what) {
    *why = std::move(what);
    return false;
  };
  if (v.shape == Variable::Shape::Text) {
    // h[5] is one more than the length, and each character takes one int from h[6] on: "abc" has
    // h[5] = 4 and needs 9 ints.
    const long long len = extentInts >= 6 ? static_cast<long long>(h[5]) - 1 : -1;
    if (len < 0 || 6 + len > static_cast<long long>(extentInts))
      return malformed("string header outside the variable");
    r->kind = Value::Kind::Text;
    r->text.clear();
    r->text.reserve(static_cast<std::size_t>(len));
    for (long long c = 0; c < len; ++c) r->text.push_back(static_cast<char>(h[6 + c]));
    return true;
  }
  r->kind = Value::Kind::Real;
  if (extentInts < 4) return malformed("too small to hold a variable");
  if (h[0] == kTypeReal) {
    if (h[3] != 0) return malformed("complex matrices are not supported");
    if (h[1] < 0 || h[2] < 0) return malformed("negative dimensions");
    const std::size_t count = static_cast<std::size_t>(h[1]) * static_cast<std::size_t>(h[2]);
    // The 16 bytes are the four header ints; the size test above keeps the subtraction from
    // wrapping.
    if (count > (v.bytes - 16) / 8) return malformed("data run past the variable");
    r->dims = h + 1;
    r->ndims = 2;
    r->dataWord = v.word + 2;
    r->count = count;
    return true;
  }
  if (h[0] == kTypeHyper) {
    if (extentInts < 6) return malformed("too small to hold a hypermatrix");
    const long long o2 = h[3], o3 = h[4];
    // Offsets count 8-byte words, and the sums are done in long long so a huge offset cannot
    // overflow. With o3 = 9 the data field's header starts at int 22 and its reals at int 26,
    // which is word 13, or o3 + 4.
    const long long dimStart = 2 * (o2 + 2), dataStart = 2 * (o3 + 2);
    if (o2 < 0 || o3 < 0 || dimStart + 4 > static_cast<long long>(extentInts) ||
        dataStart + 4 > static_cast<long long>(extentInts))
      return malformed("field offsets outside the variable");
    const int n = h[dimStart + 2];
    if (n < 1 || dimStart + 4 + n > static_cast<long long>(extentInts))
      return malformed("dimension field outside the variable");
    unsigned long long product = 1;
    for (int d = 0; d < n; ++d) {
      const int dim = h[dimStart + 4 + d];
      if (dim < 0) return malformed("negative dimension");
      product *= static_cast<unsigned long long>(dim);
      // Capping keeps the product from overflowing, yet a later dimension of 0 still makes it 0. A
      // capped product exceeds the variable's word count, so the final size test refuses it.
      if (product > extentInts) product = extentInts + 1ull;
    }
    const long long rows = h[dataStart + 1], cols = h[dataStart + 2];
    // Only the element count has to agree: a 2 x 3 x 4 hypermatrix may hold its data as 6 x 4 or
    // 24 x 1.
    if (h[dataStart] != kTypeReal || rows < 0 || cols < 0 ||
        static_cast<unsigned long long>(rows * cols) != product)
      return malformed("data field does not match the dimensions");
    const std::size_t dataWord = v.word + static_cast<std::size_t>(o3) + 4;
    if (dataWord + product > v.word + v.bytes / 8) return malformed("data run past the variable");
    r->dims = h + dimStart + 4;
    r->ndims = n;
    r->dataWord = dataWord;
    r->count = static_cast<std::size_t>(product);
    return true;
  }
  return malformed(Printf("variable of type %d cannot be returned", h[0]));
}

}  // namespace scihost::detail
