#include "host_variables.h"

#include <algorithm>
#include <utility>

namespace pk::scilab {

using scihost::ArgView;
using scihost::Value;

namespace {

/// Prefix of the names under which results bound for Scilab pass through the
/// workspace; a script's own names cannot start with it.
constexpr std::string_view kTransit = "\x01result.";

std::vector<int> Padded(std::span<const int> dims, std::size_t rank) {
  std::vector<int> d(dims.begin(), dims.end());
  while (d.size() < 2) d.push_back(1);
  while (d.size() < rank) d.push_back(1);
  return d;
}

}  // namespace

bool HostVariables::Put(const std::string& name, const ArgView& value, int rank,
                        std::string* error) {
  if (name.empty() || name.front() == kTransit.front()) {
    *error = "a variable needs a name";
    return false;
  }
  if (value.kind != Value::Kind::Real) {
    *error = "only real matrices and hypermatrices are kept";
    return false;
  }
  const std::vector<int> dims = Padded(value.dims, static_cast<std::size_t>(std::max(rank, 0)));
  ArgView padded = value;
  padded.dims = dims;
  return scihost::StoreVariable(name, padded, error);
}

std::optional<scihost::VarView> HostVariables::Find(std::string_view name) const {
  return scihost::ViewVariable(name);
}

bool HostVariables::Remove(std::string_view name) { return scihost::RemoveVariable(name); }

void HostVariables::Clear() { scihost::ClearWorkspace(); }

std::vector<std::string> HostVariables::Names() const { return scihost::VariableNames(); }

CallOutcome HostVariables::Call(scihost::Plugin& plugin, const scihost::FunctionEntry& shape,
                                std::span<const CallArg> args, int results,
                                std::span<const std::string> keep,
                                const scihost::ResultSink& sink) {
  CallOutcome outcome;
  const std::string fname(shape.name);
  std::vector<std::vector<int>> dims(args.size());
  std::vector<scihost::Arg> callArgs;
  callArgs.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::size_t rank = i < shape.ranks.size() ? shape.ranks[i] : 0;
    if (!args[i].variable.empty()) {
      const std::string& name = args[i].variable;
      const auto view = Find(name);
      if (!view) {
        outcome.status.message = fname + ": no host variable named \"" + name +
                                 "\" (argument #" + std::to_string(i + 1) + ").";
        return outcome;
      }
      // Stored without the trailing dimensions the routine reads: store it
      // again with them, once.
      if (view->kind == Value::Kind::Real && view->dims.size() < rank) {
        Value copy = view->Copy();
        copy.dims = Padded(copy.dims, rank);
        std::string error;
        if (!scihost::StoreVariable(name, ArgView::Of(copy), &error)) {
          outcome.status.message = fname + ": " + error;
          return outcome;
        }
      }
      callArgs.emplace_back(scihost::VarRef{name, false});
      continue;
    }
    ArgView view = args[i].view;
    if (view.kind == Value::Kind::Real) {
      PassedDims(shape, static_cast<int>(i), view.dims, &dims[i]);
      view.dims = dims[i];
    }
    callArgs.emplace_back(view);
  }

  // Every result lands in the workspace: under the name to keep it by, under
  // the name of the argument it updates in place, or in transit to the sink.
  const auto count = static_cast<std::size_t>(std::max(results, 0));
  std::vector<std::string> names(count);
  outcome.kept.assign(count, "");
  for (std::size_t k = 0; k < count; ++k) {
    const int argument = k < shape.resultArguments.size() ? shape.resultArguments[k] : 0;
    if (k < keep.size() && !keep[k].empty()) {
      outcome.kept[k] = keep[k];
    } else if (argument >= 1 && static_cast<std::size_t>(argument) <= args.size()) {
      outcome.kept[k] = args[static_cast<std::size_t>(argument - 1)].variable;
    }
    names[k] = outcome.kept[k].empty() ? std::string(kTransit) + std::to_string(k) : outcome.kept[k];
  }
  // A kept name that no argument passes is replaced by the call. Its space
  // is freed first, since the call builds its arrays above every workspace
  // variable and would otherwise need room for the old and the new one; a
  // copy held here brings it back if the call fails.
  std::vector<std::pair<std::string, Value>> replaced;
  for (std::size_t k = 0; k < count; ++k) {
    if (outcome.kept[k].empty()) continue;
    bool passed = false;
    for (const CallArg& a : args) passed = passed || a.variable == outcome.kept[k];
    if (passed) continue;
    if (const auto old = Find(outcome.kept[k])) {
      replaced.emplace_back(outcome.kept[k], old->Copy());
      Remove(outcome.kept[k]);
    }
  }
  outcome.status = plugin.CallInWorkspace(plugin.FunctionNumber(shape.name), callArgs, names);
  if (!outcome.status.ok) {
    // The failed call bound no name, so the space each one left is still free.
    for (const auto& [name, value] : replaced) {
      std::string error;
      if (!scihost::StoreVariable(name, ArgView::Of(value), &error))
        outcome.status.message += " (and \"" + name + "\" could not be restored: " + error + ")";
    }
    outcome.kept.clear();
    return outcome;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (!outcome.kept[k].empty()) continue;
    if (const auto view = Find(names[k])) sink(static_cast<int>(k), *view);
    Remove(names[k]);
  }
  return outcome;
}

}  // namespace pk::scilab
