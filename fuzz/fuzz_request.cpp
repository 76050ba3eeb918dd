// phytokern-call's request and result parsing: any bytes give a request or a
// message, and what a request encodes to reads back as the same request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "request.h"

namespace fuzz {
namespace {

void Request(std::string_view text) {
  pk::call::Request request;
  std::string error;
  if (!pk::call::ParseRequest(text, &request, &error)) {
    Check(!error.empty(), "a refused request says why");
    return;
  }
  const std::string encoded = pk::call::EncodeRequest(request);
  pk::call::Request again;
  Check(pk::call::ParseRequest(encoded, &again, &error), "an encoded request reads back");
  Check(pk::call::EncodeRequest(again) == encoded, "and encodes the same");
}

void Results(std::string_view text) {
  std::vector<scihost::Value> results;
  std::string error;
  if (!pk::call::ParseResults(text, &results, &error)) {
    Check(!error.empty(), "refused results say why");
    return;
  }
  const std::string encoded = pk::call::EncodeResults(results);
  std::vector<scihost::Value> again;
  Check(pk::call::ParseResults(encoded, &again, &error), "encoded results read back");
  Check(pk::call::EncodeResults(again) == encoded, "and encode the same");
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::Request(text);
  fuzz::Results(text);
  return 0;
}
