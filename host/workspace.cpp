// The workspace: named variables kept on the host's stack between calls, and
// calls whose arguments are those variables themselves.
//
// Layout: workspace variables sit at the bottom of the stack, each followed
// by its gap; a call places its own variables from the end of the highest
// one. Space is found first fit among the holes that removed or replaced
// variables leave, else at the top; nothing ever moves, so a variable's
// address stays valid for as long as it lives.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_interface.h"
#include "host_state.h"
#include "sci_host.h"

namespace scihost {

using detail::Host;
using detail::ResultLocation;
using detail::Variable;
using detail::WorkspaceEntry;
using detail::kGapWords;

namespace {

std::string Quoted(std::string_view name) {
  std::string s(1, '"');
  s.append(name);
  s.push_back('"');
  return s;
}

// A variable's extent in words, without its gap.
std::size_t ExtentWords(const Variable& v) { return v.bytes / 8; }

/// Finds room for a variable of `words` words and its gap: the lowest hole
/// between workspace variables (and the pending ones, not yet named) that
/// holds both, else `top`. False when the top has no room below the capacity.
bool FindRoom(std::size_t words, std::size_t top, const std::vector<Variable>& pending,
              std::size_t* word) {
  const detail::State& host = Host();
  std::vector<std::pair<std::size_t, std::size_t>> extents;
  extents.reserve(host.workspace.size() + pending.size());
  for (const auto& [name, e] : host.workspace) extents.emplace_back(e.var.word, ExtentWords(e.var));
  for (const Variable& v : pending) extents.emplace_back(v.word, ExtentWords(v));
  std::sort(extents.begin(), extents.end());
  std::size_t free = 0;
  for (const auto& [at, extent] : extents) {
    if (at >= free && at - free >= words + kGapWords) {
      *word = free;
      return true;
    }
    free = at + extent + kGapWords;
  }
  const std::size_t capacity = host.capacityBytes / 8;
  if (top > capacity || capacity - top < words + kGapWords) return false;
  *word = top;
  return true;
}

std::string NoRoom(const std::string& what, std::size_t bytes, std::size_t top) {
  const std::size_t capacity = Host().capacityBytes;
  const std::size_t used = top * 8;
  const std::size_t room =
      used + kVariableGapBytes < capacity ? capacity - used - kVariableGapBytes : 0;
  return "stack full: " + what + " needs " + std::to_string(bytes) + " bytes, " +
         std::to_string(room) + " of " + std::to_string(capacity) + " bytes are free";
}

/// Readies a located variable's description for later typed fetches: its
/// shape and, for a plain matrix, its rows and columns, as its header says.
Variable Settled(Variable v, const ResultLocation& r) {
  v.heldAsInts = false;
  v.reference = false;
  if (r.kind == Value::Kind::Text) {
    v.shape = Variable::Shape::Text;
    return v;
  }
  const int* h = detail::Ints(v.word);
  if (h[0] == detail::kTypeReal) {
    v.shape = Variable::Shape::Matrix;
    v.rows = h[1];
    v.cols = h[2];
  } else {
    v.shape = Variable::Shape::Hyper;
  }
  return v;
}

/// The end of the highest workspace variable and its gap.
std::size_t WorkspaceEnd() {
  std::size_t end = 0;
  for (const auto& [name, e] : Host().workspace)
    end = std::max(end, e.var.word + ExtentWords(e.var) + kGapWords);
  return end;
}

void Forget(std::map<std::string, WorkspaceEntry, std::less<>>::iterator it) {
  detail::Poison(it->second.var.word, ExtentWords(it->second.var));
  Host().workspace.erase(it);
}

void Settle() {
  detail::State& host = Host();
  host.workspaceWords = WorkspaceEnd();
  if (host.workspaceWords > host.poisonedWords) host.poisonedWords = host.workspaceWords;
}

// A view of a located variable as an argument value, for copying it.
ArgView AsArg(const ResultLocation& r) { return ArgView::Of(detail::ViewOf(r)); }

bool OnStack(const void* p) {
  const auto* b = static_cast<const char*>(p);
  const auto* lo = reinterpret_cast<const char*>(detail::Words());
  return p != nullptr && b >= lo && b < lo + detail::kStackMaxBytes;
}

/// Lays out value a in fresh room for a variable; false with why when there is none.
bool Allocate(const ArgView& a, std::size_t top, const std::vector<Variable>& pending,
              const std::string& what, Variable* v, std::string* why) {
  std::size_t bytes = 0;
  Variable::Shape shape = Variable::Shape::None;
  if (!detail::LayoutBytes(a, &bytes, &shape, why)) return false;
  const std::size_t words = (bytes + 7) / 8;
  std::size_t word = 0;
  if (!FindRoom(words, top, pending, &word)) {
    *why = NoRoom(what, bytes, top);
    return false;
  }
  *v = Variable{};
  v->shape = shape;
  v->word = word;
  v->bytes = words * 8;
  detail::Unpoison(word, words);
  detail::Poison(word + words, kGapWords);
  detail::WriteLayout(a, v);
  return true;
}

}  // namespace

bool StoreVariable(std::string_view name, const ArgView& value, std::string* error) {
  detail::State& host = Host();
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (host.inCall) return fail("host: a call is running");
  if (name.empty()) return fail("a workspace variable needs a name");
  std::string why;
  std::size_t bytes = 0;
  Variable::Shape shape = Variable::Shape::None;
  if (!detail::LayoutBytes(value, &bytes, &shape, &why))
    return fail("variable " + Quoted(name) + ": " + why);
  auto old = host.workspace.find(name);
  // The same layout again is written over the old one, unless the value is
  // read from the stack itself.
  if (old != host.workspace.end() && ExtentWords(old->second.var) == (bytes + 7) / 8 &&
      !OnStack(value.data.data()) && !OnStack(value.dims.data())) {
    Variable v = old->second.var;
    v.shape = shape;
    detail::WriteLayout(value, &v);
    ResultLocation where;
    detail::Locate(v, &where, &why);
    old->second = {Settled(v, where), std::move(where)};
    return true;
  }
  Variable v;
  if (!Allocate(value, host.workspaceWords, {}, "variable " + Quoted(name), &v, &why))
    return fail(std::move(why));
  ResultLocation where;
  detail::Locate(v, &where, &why);
  if (old != host.workspace.end()) Forget(old);
  host.workspace[std::string(name)] = {Settled(v, where), std::move(where)};
  Settle();
  return true;
}

std::optional<VarView> ViewVariable(std::string_view name) {
  const auto& ws = Host().workspace;
  auto it = ws.find(name);
  if (it == ws.end()) return std::nullopt;
  VarView view = detail::ViewOf(it->second.where);
  view.position = 0;
  return view;
}

std::optional<Value> CopyVariable(std::string_view name) {
  auto view = ViewVariable(name);
  if (!view) return std::nullopt;
  return view->Copy();
}

bool RemoveVariable(std::string_view name) {
  detail::State& host = Host();
  if (host.inCall) return false;
  auto it = host.workspace.find(name);
  if (it == host.workspace.end()) return false;
  Forget(it);
  Settle();
  return true;
}

void ClearWorkspace() {
  detail::State& host = Host();
  if (host.inCall) return;
  while (!host.workspace.empty()) Forget(host.workspace.begin());
  Settle();
}

std::vector<std::string> VariableNames() {
  std::vector<std::string> names;
  for (const auto& [name, e] : Host().workspace) names.push_back(name);
  return names;
}

std::size_t WorkspaceBytes() {
  std::size_t bytes = 0;
  for (const auto& [name, e] : Host().workspace) bytes += e.var.bytes + kVariableGapBytes;
  return bytes;
}

std::size_t WorkspaceTopBytes() { return Host().workspaceWords * 8; }

std::size_t StackHighWaterBytes() { return Host().poisonedWords * 8; }

namespace {

/// After a call: a routine may have rewritten the header of a variable passed
/// by reference. Each is located again; one that no longer describes itself
/// is removed, and the call fails if it had not.
void RelocateReferences() {
  detail::State& host = Host();
  std::vector<detail::State::Workspace::value_type*> referenced;
  for (std::size_t k = 1; k < host.vars.size() && k < host.references.size(); ++k)
    if (host.vars[k].reference) referenced.push_back(host.references[k]);
  std::sort(referenced.begin(), referenced.end());
  referenced.erase(std::unique(referenced.begin(), referenced.end()), referenced.end());
  for (auto* named : referenced) {
    ResultLocation where;
    std::string why;
    WorkspaceEntry& e = named->second;
    if (detail::Locate(e.var, &where, &why)) {
      e = {Settled(e.var, where), std::move(where)};
      continue;
    }
    detail::Fail(0, host.fname + ": variable " + Quoted(named->first) + " was left malformed (" +
                        why + ") and is removed");
    Forget(host.workspace.find(named->first));
  }
}

struct Binding {
  std::string name;
  WorkspaceEntry entry;
};

/// Makes the results of a successful call the variables resultNames name;
/// false with the call failed when a result that must be copied finds no room.
bool BindResults(std::span<const std::string> resultNames) {
  detail::State& host = Host();
  std::vector<std::size_t> claimed;  // words of the call's variables that results keep
  std::vector<Binding> bindings;
  std::vector<Variable> copies;
  std::vector<Variable> busy;  // the call's variables and the copies, once a copy is needed
  auto undo = [&]() {
    for (const Variable& c : copies) detail::Poison(c.word, ExtentWords(c));
  };
  for (std::size_t k = 0; k < host.results.size() && k < resultNames.size(); ++k) {
    const std::string& name = resultNames[k];
    if (name.empty()) continue;
    const ResultLocation& r = host.results[k];
    const Variable& v = host.vars[static_cast<std::size_t>(r.position)];
    bool own = false;
    if (v.reference) {
      own = host.references[static_cast<std::size_t>(r.position)]->first == name;
    } else if (std::find(claimed.begin(), claimed.end(), v.word) == claimed.end()) {
      claimed.push_back(v.word);
      own = true;
    }
    if (own) {
      bindings.push_back({name, {Settled(v, r), r}});
      continue;
    }
    Variable copy;
    std::string why;
    std::size_t top = host.topWords;
    for (const Variable& c : copies) top = std::max(top, c.word + ExtentWords(c) + kGapWords);
    if (busy.empty()) {
      for (std::size_t p = 1; p < host.vars.size(); ++p)
        if (host.vars[p].shape != Variable::Shape::None && !host.vars[p].reference)
          busy.push_back(host.vars[p]);
    }
    if (!Allocate(AsArg(r), top, busy,
                  "result " + std::to_string(k + 1) + " (" + Quoted(name) + ")", &copy, &why)) {
      undo();
      detail::Fail(0, host.fname + ": " + why);
      return false;
    }
    copies.push_back(copy);
    busy.push_back(copy);
    ResultLocation where;
    detail::Locate(copy, &where, &why);
    bindings.push_back({name, {Settled(copy, where), std::move(where)}});
  }
  for (const Variable& c : copies) claimed.push_back(c.word);
  // Variables of the call that no result keeps are space again. A call that
  // names no result at all (a value call) leaves them as it built them until
  // the next call, for a caller that reads its arguments' layout after it.
  for (std::size_t p = 1; !resultNames.empty() && p < host.vars.size(); ++p) {
    const Variable& v = host.vars[p];
    if (v.shape != Variable::Shape::None && !v.reference &&
        std::find(claimed.begin(), claimed.end(), v.word) == claimed.end())
      detail::Poison(v.word, ExtentWords(v));
  }
  for (Binding& b : bindings) {
    b.entry.where.position = 0;
    auto it = host.workspace.find(b.name);
    if (it != host.workspace.end()) {
      if (it->second.var.word == b.entry.var.word) {
        it->second = std::move(b.entry);
        continue;
      }
      Forget(it);
    }
    host.workspace.emplace(std::move(b.name), std::move(b.entry));
  }
  for (const Variable& c : copies)
    host.poisonedWords = std::max(host.poisonedWords, c.word + ExtentWords(c) + kGapWords);
  Settle();
  return true;
}

}  // namespace

CallOutcome Plugin::CallInWorkspace(int number, std::span<const Arg> args,
                                    std::span<const std::string> resultNames,
                                    const CallOptions& options) {
  detail::State& host = Host();
  auto refused = [](std::string message, int code) {
    CallOutcome out;
    out.message = std::move(message);
    out.errorCode = code;
    return out;
  };
  if (host.inCall) return refused("host: a call is already running", 0);
  detail::CallScope scope;
  auto failed = [&]() { return refused(host.message, host.errorCode); };
  const std::string fname = detail::FunctionName(build_, number);
  const int resultCount =
      options.resultCount.value_or(resultNames.size() > static_cast<std::size_t>(kMaxResults)
                                       ? kMaxResults + 1
                                       : static_cast<int>(resultNames.size()));
  if (!detail::StartCall(fname, args.size(), resultCount)) return failed();
  // A name given to two results, reported for the first pair in result order.
  std::vector<std::pair<std::string_view, std::size_t>> named;
  for (std::size_t k = 0; k < resultNames.size(); ++k)
    if (!resultNames[k].empty()) named.emplace_back(resultNames[k], k);
  std::sort(named.begin(), named.end());
  std::size_t first = 0, second = resultNames.size();
  for (std::size_t i = 1; i < named.size(); ++i)
    if (named[i].first == named[i - 1].first && named[i].second < second) {
      first = named[i - 1].second;
      second = named[i].second;
    }
  if (second < resultNames.size()) {
    detail::Fail(0, fname + ": results " + std::to_string(first + 1) + " and " +
                        std::to_string(second + 1) + " are both named " + Quoted(resultNames[first]));
    return failed();
  }
  host.references.assign(args.size() + 1, nullptr);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    if (const ArgView* value = std::get_if<ArgView>(&args[i])) {
      if (!detail::PlaceArgument(k, *value)) return failed();
    } else {
      const VarRef& ref = std::get<VarRef>(args[i]);
      auto it = host.workspace.find(ref.name);
      if (it == host.workspace.end()) {
        detail::Fail(0, fname + ": argument " + std::to_string(k) + ": no variable " +
                            Quoted(ref.name) + " in the workspace");
        return failed();
      }
      if (ref.copy) {
        if (!detail::PlaceArgument(k, AsArg(it->second.where))) return failed();
      } else {
        if (host.vars.size() <= i + 1) host.vars.resize(i + 2);
        host.vars[i + 1] = it->second.var;
        host.vars[i + 1].reference = true;
        host.references[i + 1] = &*it;
      }
    }
    host.argCount = k;
  }
  const bool ok = detail::EnterPlugin(entry_, number, static_cast<int>(args.size()), options);
  RelocateReferences();
  if (!ok || host.failed) return failed();
  if (options.sink)
    for (std::size_t k = 0; k < host.results.size(); ++k)
      options.sink(static_cast<int>(k), detail::ViewOf(host.results[k]));
  if (!BindResults(resultNames)) return failed();
  CallOutcome out;
  out.ok = true;
  return out;
}

}  // namespace scihost
