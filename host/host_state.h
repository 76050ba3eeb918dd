// The host's per-process call state, shared by its C operations and its C++ API.
#pragma once

#include <cstddef>
#include <cstdint>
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
};

State& Host();

/// Records the call's first error; later ones only go to the operation log.
void Fail(int code, std::string message);

/// Places a variable of the given byte size at the top of the stack as position
/// p; false with the call failed when it does not fit.
bool Place(int position, std::size_t bytes, Variable::Shape shape, Variable** placed);

/// Clears the per-call state and the stack before a call.
void BeginCall(std::string fname);

/// Checks the variables named by result slots 1..lhs and locates them.
void CollectResults();

double* Words();
int* Ints(std::size_t word);

}  // namespace scihost::detail
