// The host stand-in: a faithful small copy of the legacy Scilab host that
// phytokern is written against. It owns the variable stack and the common
// blocks, builds variables in the documented layouts, loads a plug-in build
// with the platform loader and calls its gateway entry as the host would.
//
// One host exists per process (the common blocks are process globals), so
// calls are not reentrant and come from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#if defined(_WIN32)
#  if defined(PK_HOST_BUILDING)
#    define SCIHOST_API __declspec(dllexport)
#  else
#    define SCIHOST_API __declspec(dllimport)
#  endif
#else
#  define SCIHOST_API __attribute__((visibility("default")))
#endif

namespace scihost {

/// Which build of the plug-in a library is: its function names in table order.
enum class Build { Linux, Windows };

/// The host-visible names of a build, in table order (function number = index
/// + 1), from the build's function table (function_table.h).
SCIHOST_API const std::vector<std::string>& FunctionNames(Build build);

/// A variable as the caller holds it. A real value with two dimensions is a
/// plain real matrix (rows x cols); with three or more it is a hypermatrix.
/// Data are column-major, first index fastest. A text value is a string
/// variable, which no typed fetch of type "d" or "i" accepts.
struct SCIHOST_API Value {
  enum class Kind { Real, Text };
  Kind kind = Kind::Real;
  std::vector<int> dims;      ///< at least two for a real value
  std::vector<double> data;   ///< product(dims) reals
  std::string text;           ///< for Kind::Text

  static Value Scalar(double v);
  static Value Matrix(int rows, int cols, std::vector<double> data);
  /// A hypermatrix; zero-filled when data is empty.
  static Value Hyper(std::vector<int> dims, std::vector<double> data = {});
  static Value Text(std::string s);

  std::size_t Count() const;
  /// Element at a 0-based multi-index, first index fastest; throws
  /// std::out_of_range for an index outside the dimensions.
  double At(std::initializer_list<int> index) const;
  double& At(std::initializer_list<int> index);
  bool operator==(const Value&) const = default;
};

/// Largest stack capacity this host was built with, in bytes.
SCIHOST_API std::size_t MaxStackBytes();
/// Capacity of the variable stack in bytes for the calls that follow, like the
/// host's stack size; a reservation that does not fit is refused. Returns
/// false (capacity unchanged) above MaxStackBytes(), below the end of the
/// workspace's highest variable, or during a call.
SCIHOST_API bool SetStackBytes(std::size_t bytes);
SCIHOST_API std::size_t StackBytes();

/// Unused bytes the host leaves after every variable on the stack; they count
/// against the capacity. Sanitizer builds poison them so that a plug-in that
/// runs past a variable is caught.
inline constexpr std::size_t kVariableGapBytes = 64;
/// Highest position a routine may create, and most results a call may ask for.
inline constexpr int kMaxPositions = 1024;
inline constexpr int kMaxResults = 1024;

struct VarView;

/// An argument as a view of the caller's dimensions and data (or text); it is
/// copied onto the stack, so the caller's memory is only read.
struct SCIHOST_API ArgView {
  Value::Kind kind = Value::Kind::Real;
  std::span<const int> dims;
  std::span<const double> data;
  std::string_view text;

  static ArgView Of(const Value& v);
  static ArgView Of(const VarView& v);
};

/// A variable as a view onto the host stack: a call's result (valid only
/// inside the result sink) or a workspace variable (valid until the next call,
/// store or removal). A plain real matrix has dims {rows, cols}; a
/// hypermatrix its dimension field.
struct SCIHOST_API VarView {
  int position = 0;             ///< the stack position named by the result slot (0 for a workspace variable)
  Value::Kind kind = Value::Kind::Real;
  std::span<const int> dims;
  std::span<const double> data;
  std::string_view text;

  /// Element at a 0-based multi-index, first index fastest; throws
  /// std::out_of_range for an index outside the dimensions.
  double At(std::initializer_list<int> index) const;
  /// A copy of what the view shows.
  Value Copy() const;
  /// A view of a caller's value (position 0).
  static VarView Of(const Value& v);
};

/// Receives result index (0-based) and view, in result order, once the call
/// has succeeded as a whole.
using ResultSink = std::function<void(int index, const VarView& result)>;

/// Outcome of a call: success, or the host's message and the code given to
/// Scierror (0 for the host's own errors). Only the copying forms (Call,
/// CallNumber) fill results.
struct CallOutcome {
  bool ok = false;
  std::string message;          ///< the error the host reported when !ok
  int errorCode = 0;            ///< the code given to Scierror, 0 for the host's own errors
  std::vector<Value> results;   ///< copies of the variables named by the result slots
};

/// How a call treats its results, and knobs for tests that drive the gateway
/// outside what a script could do.
struct CallOptions {
  /// Receives every result as a view onto the stack, in result order, once
  /// the plug-in has completed the call and before any result becomes a
  /// variable.
  ResultSink sink;
  /// Results asked for, when not one per result name: results past the names
  /// are dropped, names past the count are not used. The host refuses a count
  /// outside 0..kMaxResults.
  std::optional<int> resultCount;
  /// Stored in com_ as the argument count instead of the number of arguments.
  std::optional<int> argumentCount;
};


/// A call argument that names a workspace variable instead of carrying a value.
struct VarRef {
  std::string name;
  bool copy = false;   ///< pass a fresh copy: the call cannot change the variable
};
/// A call argument: a value copied onto the stack, or a reference to a workspace variable.
using Arg = std::variant<ArgView, VarRef>;

// The workspace: named variables that live on the host's stack between calls,
// in the layouts a plug-in reads, below the part of the stack that a call
// uses. They share the stack's capacity; each is followed by the same unused
// gap as any variable. A removed or replaced variable leaves a hole that the
// next store of a variable that fits reuses (first fit); a call places its own
// variables above the highest workspace variable. None of these may be used
// while a call runs (from a result sink): they then refuse.

/// Copies a value into the workspace under name (replacing an existing one);
/// false with a message, the workspace unchanged, when it is malformed or does not fit.
SCIHOST_API bool StoreVariable(std::string_view name, const ArgView& value, std::string* error);
/// A view of a workspace variable, valid until the next call, store or removal; nullopt if absent.
SCIHOST_API std::optional<VarView> ViewVariable(std::string_view name);
/// A copy of a workspace variable; nullopt if absent.
SCIHOST_API std::optional<Value> CopyVariable(std::string_view name);
/// Removes a variable and frees its space; false when there is none of that name.
SCIHOST_API bool RemoveVariable(std::string_view name);
/// Removes every workspace variable.
SCIHOST_API void ClearWorkspace();
/// Names of the workspace variables, in sorted order.
SCIHOST_API std::vector<std::string> VariableNames();
/// Bytes the workspace variables take with their gaps, and the end of the
/// highest one (holes included).
SCIHOST_API std::size_t WorkspaceBytes();
SCIHOST_API std::size_t WorkspaceTopBytes();
/// Highest extent of the stack in use since the process started, in bytes.
SCIHOST_API std::size_t StackHighWaterBytes();

/// One host operation of the last call, in the order the plug-in made them.
struct HostOp {
  enum class Kind { CheckRhs, CheckLhs, TypedFetch, RawFetch, Create, Gateway, Error };
  Kind kind = Kind::Gateway;
  int number = 0;       ///< argument number, position, or minimum of a count check
  char type = 0;        ///< fetch type 'd' or 'i'
  long long size = 0;   ///< bytes asked for by a reservation, maximum of a count check
  bool ok = true;
  std::string name;     ///< name passed to the gateway or a count check; Error: the message
};

/// The host operations of the most recent call (cleared when a call starts).
SCIHOST_API const std::vector<HostOp>& LastCallOps();

/// The host's names that a plug-in build resolves when it is loaded: its
/// operations, common blocks and trampoline.
SCIHOST_API std::span<const std::string_view> HostNames();

/// A loaded plug-in build.
class SCIHOST_API Plugin {
 public:
  /// Loads the shared library at path (dlopen / LoadLibrary) and registers the
  /// build's function names in table order. Returns null with a message on failure.
  static std::unique_ptr<Plugin> Open(const std::string& path, Build build,
                                      std::string* error);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  Build build() const { return build_; }
  /// 1-based function number of a name, 0 when the build has no such function.
  int FunctionNumber(std::string_view name) const;

  /// The call: function `number` with arguments that are values (copied
  /// onto the stack) or name workspace variables. A VarRef argument is the
  /// variable's own storage, not a copy, so in-place routines update the
  /// variable where it lives (VarRef::copy passes a copy instead). Result k
  /// becomes the workspace variable resultNames[k] without being copied out;
  /// an empty name drops that result. A result that is a variable passed by
  /// reference stays that variable when it has its name, and is copied when
  /// it gets another. The host refuses a missing variable and a name given
  /// to two results before the plug-in runs; a failed call binds no name.
  /// options.sink sees every result of a call the plug-in completed, before
  /// the results are bound (binding can still fail for want of room for a
  /// copy). A call that names no result leaves its own variables on the
  /// stack as it built them until the next call. A typed fetch "i" of a
  /// variable converts a copy, so the variable keeps its reals.
  CallOutcome CallInWorkspace(int number, std::span<const Arg> args,
                              std::span<const std::string> resultNames,
                              const CallOptions& options = {});

  /// CallInWorkspace by name with values, asking for resultCount results,
  /// which come back as copies; no variable is bound. A name the build does
  /// not have is refused without a call.
  CallOutcome Call(std::string_view name, const std::vector<Value>& args, int resultCount);
  /// The same by raw function number (any number, for dispatch tests).
  CallOutcome CallNumber(int number, const std::vector<Value>& args, int resultCount,
                         const CallOptions& options = {});

  /// Fixes the clock this build reads (its imports of the C library's time())
  /// at `seconds` until ReleaseClock or unloading; a later call changes the
  /// seconds. The process and other libraries keep the real clock. When the
  /// build exports pso_forget_seed, it is called, so that the next PSO_fit
  /// seeds from the fixed clock. False with a message when the build's
  /// imports cannot be rewritten.
  bool FixClock(std::int64_t seconds, std::string* error = nullptr);
  /// Lets the build read the real clock again (calling pso_forget_seed too).
  void ReleaseClock();
  /// How many times the build has read its fixed clock since it was fixed.
  long long FixedClockReads() const;

  /// Sends the build's references to the host's names (HostNames()) to this
  /// host stand-in's own definitions, and the stand-in's own references to
  /// them too. For a process that defines some of those names itself (Scilab
  /// 6 defines sci_gateway and Scierror), whose definitions would otherwise
  /// come first in symbol lookup. False with a message when the tables cannot
  /// be rewritten.
  bool BindHostNames(std::string* error);

 private:
  Plugin() = default;
  void* handle_ = nullptr;
  int (*entry_)() = nullptr;
  Build build_ = Build::Linux;
  int clock_ = -1;  ///< the host clock this build reads; -1: the real one
};

}  // namespace scihost
