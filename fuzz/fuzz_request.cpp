// phytokern-call's request and result parsing, and the strict JSON reader
// under them: any bytes give a request or a short message, what a request
// encodes to reads back as the same request, and what the reader accepts is
// JSON within its limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "json_text.h"
#include "request.h"

namespace fuzz {
namespace {

using nlohmann::json;

// A message names at most a few short quotes (a name, a token, a path of 8
// steps), whatever the length of the input.
constexpr std::size_t kLongestMessage = 2500;

void Request(std::string_view text) {
  pk::call::Request request;
  std::string error;
  if (!pk::call::ParseRequest(text, &request, &error)) {
    Check(!error.empty(), "a refused request says why");
    Check(error.size() <= kLongestMessage, "a refusal quotes a short prefix");
    return;
  }
  Check(request.args.size() <= pk::call::kMaxRequestArgs, "no more arguments than the bound");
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
    Check(error.size() <= kLongestMessage, "a refusal of results quotes a short prefix");
    return;
  }
  const std::string encoded = pk::call::EncodeResults(results);
  std::vector<scihost::Value> again;
  Check(pk::call::ParseResults(encoded, &again, &error), "encoded results read back");
  Check(pk::call::EncodeResults(again) == encoded, "and encode the same");
}

std::size_t Depth(const json& j) {
  std::size_t deepest = 0;
  if (j.is_structured())
    for (const json& e : j) deepest = std::max(deepest, Depth(e));
  return j.is_structured() ? deepest + 1 : 0;
}

bool WithinElements(const json& j, std::size_t n) {
  if (!j.is_structured()) return true;
  if (j.size() > n) return false;
  return std::all_of(j.begin(), j.end(), [&](const json& e) { return WithinElements(e, n); });
}

/// The reader with small limits: what it accepts nlohmann-json accepts too,
/// holds no NUL, nests and counts within the limits, and prints as JSON that
/// reads back the same.
void Text(std::string_view text) {
  constexpr pk::json_text::Limits kLimits{.maxBytes = 1 << 16, .maxDepth = 4, .maxElements = 8,
                                          .maxTreeBytes = 1 << 14};
  // A quote is a JSON string of a short prefix.
  std::string quoted = pk::json_text::Quote(text);
  Check(quoted.size() <= 2 + 6 * 40 + 3, "a quote is short");
  if (quoted.size() >= 3 && quoted.compare(quoted.size() - 3, 3, "...") == 0)
    quoted.resize(quoted.size() - 3);
  Check(json::accept(quoted) && json::parse(quoted).is_string(), "a quote is a JSON string");

  json out;
  std::string error;
  pk::json_text::Fault fault = pk::json_text::Fault::kNone;
  if (!pk::json_text::Parse(text, kLimits, &out, &error, &fault)) {
    Check(!error.empty() && fault != pk::json_text::Fault::kNone, "a refused text says why");
    Check(error.size() <= kLongestMessage, "a refused text quotes a short prefix");
    Check(fault != pk::json_text::Fault::kTooLong || text.size() > kLimits.maxBytes,
          "only a long text is too long");
    return;
  }
  Check(fault == pk::json_text::Fault::kNone, "an accepted text has no fault");
  Check(text.find('\0') == std::string_view::npos, "an accepted text has no NUL");
  Check(json::accept(text), "an accepted text is JSON");
  Check(Depth(out) <= static_cast<std::size_t>(kLimits.maxDepth), "within the depth");
  Check(WithinElements(out, kLimits.maxElements), "within the elements");
  // Printed, it may take more bytes (1e5 is 100000.0): only its shape is bounded.
  pk::json_text::Limits shape = kLimits;
  shape.maxBytes = shape.maxTreeBytes = std::numeric_limits<std::size_t>::max();
  json again;
  Check(pk::json_text::Parse(out.dump(), shape, &again, &error) && again == out,
        "an accepted text prints as one that reads back the same");
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::Request(text);
  fuzz::Results(text);
  fuzz::Text(text);
  return 0;
}
