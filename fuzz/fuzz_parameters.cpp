// plant-simulation's parameter sets: any bytes give a parameter set or a
// message, and a set that reads is whole (topo's 19 arguments, counts in range).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "simulation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pk::sim::Parameters params;
  std::string error;
  // A "request" path resolves against a folder that holds nothing.
  if (!pk::sim::ParseParameters(text, "/nonexistent", &params, &error)) {
    fuzz::Check(!error.empty(), "a refused parameter set says why");
    return 0;
  }
  fuzz::Check(params.topoArgs.size() == 19, "topo gets its 19 arguments");
  fuzz::Check(params.N >= 1 && params.P >= 1 && params.P <= 6 && params.S >= 1,
              "counts in range");
  return 0;
}
