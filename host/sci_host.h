// The host stand-in: a faithful small copy of the legacy Scilab host that
// phytokern is written against. It owns the variable stack and the common
// blocks, builds variables in the documented layouts, loads a plug-in build
// with the platform loader and calls its gateway entry as the host would.
//
// One host exists per process (the common blocks are process globals), so
// calls are not reentrant and come from one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scihost {

/// Which build of the plug-in a library is: its function names in table order.
enum class Build { Linux, Windows };

/// The host-visible names of a build, in table order (function number = index + 1).
const std::vector<std::string>& FunctionNames(Build build);

/// A variable as the caller holds it. A real value with two dimensions is a
/// plain real matrix (rows x cols); with three or more it is a hypermatrix.
/// Data are column-major, first index fastest. A text value is a string
/// variable, which no typed fetch of type "d" or "i" accepts.
struct Value {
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
  /// Element at a 0-based multi-index, first index fastest.
  double At(std::initializer_list<int> index) const;
  double& At(std::initializer_list<int> index);
  bool operator==(const Value&) const = default;
};

/// What a call gives back: either every result, or the host's message.
struct CallResult {
  bool ok = false;
  std::string message;          ///< the error the host reported when !ok
  std::vector<Value> results;   ///< copies of the variables named by the result slots
};

/// Capacity of the variable stack in bytes for the calls that follow, like the
/// host's stack size; a reservation that does not fit is refused.
void SetStackBytes(std::size_t bytes);
std::size_t StackBytes();

/// A loaded plug-in build.
class Plugin {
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

  /// Calls a function by name with the given arguments, asking for
  /// resultCount results.
  CallResult Call(std::string_view name, const std::vector<Value>& args, int resultCount);
  /// The same by raw function number (any number, for dispatch tests).
  CallResult CallNumber(int number, const std::vector<Value>& args, int resultCount);

 private:
  Plugin() = default;
  void* handle_ = nullptr;
  int (*entry_)() = nullptr;
  Build build_ = Build::Linux;
};

}  // namespace scihost
