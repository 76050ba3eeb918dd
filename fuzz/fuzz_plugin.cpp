// One plug-in function of one build, called through the host stand-in with
// arguments decoded from the input (the encoding is in plugin_input.h).
// Built once per function and build: FUZZ_FUNCTION names the function,
// FUZZ_WINDOWS selects the build. Every call must end with either all its
// results or a message and none; the sanitizers watch every access, and
// libFuzzer's -timeout catches a call whose time is not bounded by its arrays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "plugin_input.h"
#include "sci_host.h"

namespace fuzz {
namespace {

constexpr scihost::Build kBuild = FUZZ_WINDOWS ? scihost::Build::Windows : scihost::Build::Linux;

// A small stack bounds what a call can reserve, and so the work of topo,
// whose results grow with the cube of the cycle count.
constexpr std::size_t kStackBytes = std::size_t{2} << 20;

scihost::Plugin* plugin = nullptr;

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  static std::unique_ptr<scihost::Plugin> loaded =
      scihost::Plugin::Open(FUZZ_PLUGIN_PATH, fuzz::kBuild, &error);
  if (!loaded) {
    std::fprintf(stderr, "cannot load %s: %s\n", FUZZ_PLUGIN_PATH, error.c_str());
    std::abort();
  }
  fuzz::plugin = loaded.get();
  fuzz::Check(scihost::SetStackBytes(fuzz::kStackBytes), "the stack capacity is accepted");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::PluginCall call = fuzz::DecodePluginCall(FUZZ_FUNCTION, fuzz::kBuild, data, size);
  const scihost::CallOutcome r = fuzz::plugin->Call(FUZZ_FUNCTION, call.args, call.results);
  // FUZZ_PLUGIN_VERBOSE=1 tells what each input did (for looking at a corpus).
  static const bool verbose = std::getenv("FUZZ_PLUGIN_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "%s\n", r.ok ? "ok" : r.message.c_str());
  if (r.ok) {
    fuzz::Check(r.results.size() == static_cast<size_t>(call.results),
                "a call that succeeds gives every result asked for");
    for (const scihost::Value& v : r.results)
      fuzz::Check(v.kind != scihost::Value::Kind::Real || v.data.size() == v.Count(),
                  "a real result holds as many reals as its dimensions say");
  } else {
    fuzz::Check(r.results.empty(), "a refused call gives no result");
    fuzz::Check(!r.message.empty(), "a refused call says why");
  }
  return 0;
}
