// Arrays that stay in the host between calls: the host's workspace, seen
// from the bridge. A Scilab 6 value has to be copied once to reach the host;
// a large array that a script passes to many calls (topo's organ counts,
// qorg's and sizorg's in/out arrays) is kept there under a name instead, and
// a call takes it by reference, without a copy. The routines that work in
// place update such a variable where it lives, as the legacy host let them
// update the caller's variables.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_table.h"
#include "sci_host.h"

namespace pk::scilab {

/// One argument of a call: a view of a caller's value, or the name of a kept
/// variable.
struct CallArg {
  scihost::ArgView view;
  std::string variable;  ///< non-empty: the kept variable of that name
};

/// Where result k of a call went.
struct CallOutcome {
  scihost::CallOutcome status;
  /// Per result: the kept variable that holds it, or "" when it was handed to
  /// the sink.
  std::vector<std::string> kept;
};

class HostVariables {
 public:
  /// Keeps a copy of a real value under name, replacing one of that name.
  /// The dimensions are padded with trailing ones up to rank. False with a
  /// message for an empty name or a text value.
  bool Put(const std::string& name, const scihost::ArgView& value, int rank, std::string* error);
  /// A view of the variable of that name (valid until the next call, put or
  /// removal), or nullopt.
  std::optional<scihost::VarView> Find(std::string_view name) const;
  /// Removes a variable; false when there is none of that name.
  bool Remove(std::string_view name);
  void Clear();
  std::vector<std::string> Names() const;

  /// Calls function `number` of the plug-in with args, asking for `results`
  /// results. Result k is kept under keep[k] when that is non-empty; a result
  /// that is an argument passed by name is written back to that variable;
  /// every other result goes to sink. Arguments are padded to the ranks of
  /// `shape` (a kept variable stored with fewer dimensions is stored again
  /// with them). A name that is not kept is refused before the call, naming
  /// it. A failed call changes nothing: no result is kept or written back,
  /// and a variable of a name to keep keeps its contents (the call frees its
  /// space while it runs, holding a copy, so that the old and the new one
  /// need not fit the stack together).
  CallOutcome Call(scihost::Plugin& plugin, const scihost::FunctionEntry& shape,
                   std::span<const CallArg> args, int results,
                   std::span<const std::string> keep, const scihost::ResultSink& sink);
};

}  // namespace pk::scilab
