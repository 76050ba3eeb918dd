// The host's workspace through its API: stores, views, copies, removals and
// calls of topo, qorg and sizorg of both builds whose arguments are workspace
// variables by reference (or by copy) and whose results become variables, in
// the order and with the names and shapes the input gives. After every step
// the workspace must hold what a model of it says, its variables must not
// overlap, each must keep its gap (poisoned, so the sanitizer sees any
// access to it) and its names must be unique and sorted.
//
// Input: a sequence of steps, each an operation byte and its operands (see
// Step), values in the encoding of the plug-in targets (plugin_input.h);
// missing bytes read as 0, and a run stops after kMaxSteps.
// fuzz/workspace_seeds.py writes inputs from request files.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "host_state.h"
#include "plugin_input.h"
#include "sci_host.h"

namespace fuzz {
namespace {

// Small enough that a few stores or one topo fill it.
constexpr std::size_t kStackBytes = std::size_t{1} << 20;
constexpr int kMaxSteps = 48;

std::unique_ptr<scihost::Plugin> builds[2];

// Names: a few fixed ones, so that steps meet the same variables, or one
// spelt by the input (any bytes, NUL and non-UTF-8 included).
constexpr const char* kNames[] = {"a", "b", "O", "qorg_1", "x y", "\xc3\xa9", "a\xff", "ZZZZZZZZZZZZZZZZZ"};

std::string Name(Reader& in) {
  const uint8_t b = in.Byte();
  if (b < 0xF0) return kNames[b % std::size(kNames)];
  std::string s;
  for (int n = b & 0x0F; n > 0; --n) s.push_back(static_cast<char>(in.Byte()));
  return s;
}

using Model = std::map<std::string, scihost::Value>;

// The workspace against the model, and its layout on the stack.
void CheckWorkspace(const Model& model) {
  const std::vector<std::string> names = scihost::VariableNames();
  Check(std::adjacent_find(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
          return !(a < b);
        }) == names.end(),
        "names are unique and sorted");
  Check(names.size() == model.size(), "the workspace holds as many variables as the model");
  std::size_t i = 0;
  for (const auto& [name, value] : model) {
    Check(names[i++] == name, "the workspace holds the model's names");
    const auto view = scihost::ViewVariable(name);
    Check(view.has_value(), "every name has a variable");
    Check(view->kind == value.kind && view->text == value.text &&
              std::equal(view->dims.begin(), view->dims.end(), value.dims.begin(), value.dims.end()) &&
              view->data.size() == value.data.size() &&
              (value.data.empty() || std::memcmp(view->data.data(), value.data.data(), 8 * value.data.size()) == 0),
          "a variable holds what was stored in it or a call left in it");
  }

  const scihost::detail::State& host = scihost::detail::Host();
  const std::size_t gap = scihost::detail::kGapWords;
  const std::size_t capacity = host.capacityBytes / 8;
  std::vector<std::pair<std::size_t, std::size_t>> extents;  // word, words
  std::size_t bytes = 0, end = 0;
  for (const auto& [name, e] : host.workspace) {
    Check(e.var.bytes % 8 == 0 && e.var.bytes >= 16, "an extent is whole words, a header at least");
    const std::size_t words = e.var.bytes / 8;
    Check(e.var.word + words + gap <= capacity, "a variable and its gap lie inside the capacity");
    extents.emplace_back(e.var.word, words);
    bytes += e.var.bytes + scihost::kVariableGapBytes;
    end = std::max(end, e.var.word + words + gap);
    // Where a view finds the variable lies inside its extent.
    const auto* lo = reinterpret_cast<const char*>(scihost::detail::Words() + e.var.word);
    const auto* hi = lo + e.var.bytes;
    const auto view = scihost::ViewVariable(name);
    Check(view.has_value(), "a variable has a view");
    if (view->kind == scihost::Value::Kind::Real) {
      const auto* dims = reinterpret_cast<const char*>(view->dims.data());
      const auto* data = reinterpret_cast<const char*>(view->data.data());
      Check(dims >= lo && dims + 4 * view->dims.size() <= hi, "the dimensions lie inside the extent");
      Check(data >= lo && data + 8 * view->data.size() <= hi, "the data lie inside the extent");
    }
    // The extent is open to the plug-in, its gap closed to everyone.
    Check(__asan_region_is_poisoned(const_cast<char*>(lo), e.var.bytes) == nullptr,
          "a variable is addressable");
    // Word-aligned, so one address per 8-byte shadow granule tells.
    for (std::size_t b = 0; b < scihost::kVariableGapBytes; b += 8) {
      Check(__asan_address_is_poisoned(hi + b) != 0, "a variable's gap stays poisoned");
    }
  }
  std::sort(extents.begin(), extents.end());
  for (std::size_t k = 1; k < extents.size(); ++k) {
    Check(extents[k - 1].first + extents[k - 1].second + gap <= extents[k].first,
          "variables and their gaps do not overlap");
  }
  Check(scihost::WorkspaceBytes() == bytes, "the workspace counts its variables and gaps");
  Check(host.workspaceWords == end && scihost::WorkspaceTopBytes() == 8 * end,
        "calls place their variables above the highest one");
  Check(!host.inCall, "no call is left running");
}

// One call of topo, qorg or sizorg of one build: each argument a variable by
// reference, by copy, or a value; each result a name or dropped.
void CallStep(Reader& in, Model& model, std::size_t* realsLeft) {
  const uint8_t b = in.Byte();
  const bool windows = b & 1;
  static constexpr const char* kFunctions[] = {"topo", "qorg", "sizorg"};
  const char* function = kFunctions[(b >> 1) % 3];
  scihost::Plugin& plugin = *builds[windows ? 1 : 0];
  const Counts counts = CountsOf(function, plugin.build());
  // Now and then one argument or result fewer or more than the function has.
  const uint8_t change = in.Byte();
  const auto by = [](int bits) { return bits == 2 ? 1 : bits == 3 ? -1 : 0; };
  const int argCount = counts.args + by(change & 3);
  const int resultCount = counts.results + by((change >> 2) & 3);

  std::vector<scihost::Value> values;  // kept alive for the views
  values.reserve(static_cast<std::size_t>(std::max(argCount, 0)));
  std::vector<scihost::Arg> args;
  std::set<std::string> referenced;
  for (int k = 0; k < argCount; ++k) {
    const uint8_t how = in.Byte();
    if (how < 0xC0) {
      const std::string name = Name(in);
      const bool copy = how >= 0xA0;
      args.emplace_back(scihost::VarRef{name, copy});
      if (!copy) referenced.insert(name);
    } else {
      values.push_back(ReadValue(in, realsLeft));
      args.emplace_back(scihost::ArgView::Of(values.back()));
    }
  }
  std::vector<std::string> results;
  for (int k = 0; k < resultCount; ++k) results.push_back(in.Byte() & 1 ? Name(in) : std::string());

  const auto outcome = plugin.CallInWorkspace(plugin.FunctionNumber(function), args, results);
  // FUZZ_WORKSPACE_VERBOSE=1 tells what each call did (for looking at a corpus).
  static const bool verbose = std::getenv("FUZZ_WORKSPACE_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "%s: %s\n", function, outcome.ok ? "ok" : outcome.message.c_str());
  if (outcome.ok) {
    for (const std::string& name : results) {
      if (name.empty()) continue;
      const auto v = scihost::CopyVariable(name);
      Check(v.has_value(), "a call that succeeds binds every result name");
      model[name] = *v;
    }
    for (const std::string& name : referenced) {
      const auto v = scihost::CopyVariable(name);
      Check(v.has_value(), "a call that succeeds keeps the variables it was given");
      model[name] = *v;
    }
  } else {
    Check(!outcome.message.empty(), "a refused call says why");
    // A variable the routine rewrote in place keeps what it was given, or
    // is dropped when it no longer describes itself; nothing else changes.
    for (const std::string& name : referenced) {
      if (model.count(name) == 0) continue;
      const auto v = scihost::CopyVariable(name);
      if (v) {
        model[name] = *v;
      } else {
        model.erase(name);
      }
    }
  }
}

void Step(Reader& in, Model& model, std::size_t* realsLeft) {
  std::string error;
  switch (in.Byte() % 6) {
    case 0:
    case 1: {  // store a value
      const std::string name = Name(in);
      const scihost::Value v = ReadValue(in, realsLeft);
      if (scihost::StoreVariable(name, scihost::ArgView::Of(v), &error)) {
        model[name] = v;
      } else {
        Check(!error.empty(), "a refused store says why");
      }
      break;
    }
    case 2: {  // store what another variable holds, read where it lives
      const std::string from = Name(in);
      const std::string name = Name(in);
      const auto view = scihost::ViewVariable(from);
      Check(view.has_value() == (model.count(from) == 1), "a variable has a view while it exists");
      if (!view) break;
      if (scihost::StoreVariable(name, scihost::ArgView::Of(*view), &error)) {
        model[name] = model.at(from);
      } else {
        Check(!error.empty(), "a refused store says why");
      }
      break;
    }
    case 3: {  // remove
      const std::string name = Name(in);
      Check(scihost::RemoveVariable(name) == (model.erase(name) == 1), "a removal finds what exists");
      break;
    }
    default:
      CallStep(in, model, realsLeft);
      break;
  }
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* paths[] = {FUZZ_LINUX_PLUGIN_PATH, FUZZ_WINDOWS_PLUGIN_PATH};
  const scihost::Build kinds[] = {scihost::Build::Linux, scihost::Build::Windows};
  for (int k = 0; k < 2; ++k) {
    std::string error;
    fuzz::builds[k] = scihost::Plugin::Open(paths[k], kinds[k], &error);
    if (!fuzz::builds[k]) {
      std::fprintf(stderr, "cannot load %s: %s\n", paths[k], error.c_str());
      std::abort();
    }
  }
  fuzz::Check(scihost::SetStackBytes(fuzz::kStackBytes), "the stack capacity is accepted");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scihost::ClearWorkspace();
  fuzz::Model model;
  fuzz::CheckWorkspace(model);
  fuzz::Reader in(data, size);
  std::size_t realsLeft = fuzz::kMaxInputReals;
  for (int step = 0; step < fuzz::kMaxSteps && !in.AtEnd(); ++step) {
    fuzz::Step(in, model, &realsLeft);
    fuzz::CheckWorkspace(model);
  }
  return 0;
}
