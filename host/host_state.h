// The host's per-process call state, shared by its C operations and its C++ API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sci_host.h"

namespace scihost::detail {

/// Compile-time size of stack_; PK_HOST_STACK_MAX_BYTES may set it for
/// platforms that dislike a large image. The leak checker of sanitizer builds
/// reads every global page at exit, so those get a smaller one by default.
#ifndef PK_HOST_STACK_MAX_BYTES
#  if defined(__SANITIZE_ADDRESS__)
#    define PK_HOST_STACK_MAX_BYTES (1ull << 28)
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
#      define PK_HOST_STACK_MAX_BYTES (1ull << 28)
#    endif
#  endif
#endif
#ifndef PK_HOST_STACK_MAX_BYTES
#  define PK_HOST_STACK_MAX_BYTES (1ull << 30)
#endif
inline constexpr std::size_t kStackMaxBytes = PK_HOST_STACK_MAX_BYTES;
inline constexpr std::size_t kStackMaxWords = kStackMaxBytes / 8;
static_assert(kStackMaxBytes % 8 == 0);
// Typed fetches report 1-based 32-bit int indices counted in 4-byte elements.
static_assert(kStackMaxBytes / 4 < 0x7fffffffull);

inline constexpr std::size_t kDefaultStackBytes = std::size_t{128} << 20;
inline constexpr std::size_t kGapWords = kVariableGapBytes / 8;

/// Variable types in header int 0.
enum : int { kTypeReal = 1, kTypeText = 10, kTypeHyper = 17, kTypeInt = 8 };

/// What the host knows of one stack position.
struct Variable {
  enum class Shape { None, Matrix, Hyper, Text, Created };
  Shape shape = Shape::None;
  std::size_t word = 0;    ///< header start, in 64-bit words from stack_
  std::size_t bytes = 0;   ///< extent, a multiple of 8
  int rows = 0, cols = 0;  ///< plain real matrix
  bool heldAsInts = false; ///< converted in place by a typed fetch "i"
  bool reference = false;  ///< an argument that is a workspace variable's own storage
};

/// A result checked by the gateway, located on the stack.
struct ResultLocation {
  int position = 0;
  Value::Kind kind = Value::Kind::Real;
  const int* dims = nullptr;
  int ndims = 0;
  std::size_t dataWord = 0;
  std::size_t count = 0;
  std::string text;
};

/// A named variable kept on the stack between calls: its extent and where a
/// view finds its dimensions and data.
struct WorkspaceEntry {
  Variable var;
  ResultLocation where;
};

struct State {
  std::size_t capacityBytes = kDefaultStackBytes;
  std::size_t topWords = 0;        ///< first free word
  std::size_t poisonedWords = 0;   ///< extent that sanitizer builds keep poisoned between calls
  int argCount = 0;                ///< positions 1..argCount hold the arguments
  int lhs = 0;
  bool inCall = false;
  bool gatewayCalled = false;
  bool failed = false;
  int errorCode = 0;
  std::string message;
  std::string fname;
  std::vector<Variable> vars;      ///< by position; 0 unused
  std::vector<ResultLocation> results;
  std::vector<HostOp> ops;

  using Workspace = std::map<std::string, WorkspaceEntry, std::less<>>;
  Workspace workspace;
  /// End of the highest workspace variable and its gap: a call places from here.
  std::size_t workspaceWords = 0;
  /// By position: the workspace variable an argument is, null for a copy.
  std::vector<Workspace::value_type*> references;
};

State& Host();

/// Keeps the host marked busy while a call and its sink run.
class CallScope {
 public:
  CallScope() { Host().inCall = true; }
  ~CallScope() { Host().inCall = false; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

/// Records the call's first error; later ones only go to the operation log.
void Fail(int code, std::string message);

/// Places a variable of the given byte size at the top of the stack as position
/// p; false with the call failed when it does not fit.
bool Place(int position, std::size_t bytes, Variable::Shape shape, Variable** placed);

/// Clears the per-call state and the call's part of the stack (everything
/// above the workspace) before a call.
void BeginCall(std::string fname);

/// Checks the variables named by result slots 1..lhs and locates them.
void CollectResults();

/// Checks that a variable's header describes a matrix, hypermatrix or string
/// inside its extent and locates its dimensions and data; false with why.
bool Locate(const Variable& v, ResultLocation* r, std::string* why);

/// Checks an argument value and gives the bytes its layout takes; false with why.
bool LayoutBytes(const ArgView& a, std::size_t* bytes, Variable::Shape* shape, std::string* why);
/// Writes the layout of a checked value into the extent of v (shape, word set).
void WriteLayout(const ArgView& a, Variable* v);
/// Places value a as argument k at the top of the stack; false with the call failed.
bool PlaceArgument(int k, const ArgView& a);

/// The host-visible name of function number of a build, or "function N".
std::string FunctionName(Build build, int number);
/// Starts a call: clears the state and checks the counts; false with the call failed.
bool StartCall(const std::string& fname, std::size_t argCount, int resultCount);
/// Stores the counts in com_ and calls the plug-in's entry; false when the call failed.
bool EnterPlugin(int (*entry)(), int number, int argCount, const CallOptions& options);

VarView ViewOf(const ResultLocation& r);

/// Sanitizer builds: marks stack words unreadable or readable again.
void Poison(std::size_t word, std::size_t words);
void Unpoison(std::size_t word, std::size_t words);

double* Words();
int* Ints(std::size_t word);

}  // namespace scihost::detail
