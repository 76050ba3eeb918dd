/*
 * Turns JSON text into a function call and the call's results back into JSON. ParseRequest and
 * ReadRequest parse under the bounds of RequestLimits, then share DecodeRequest, which checks the
 * members and hands the arguments to DecodeValue. CallAndEncode runs a decoded request and writes
 * the results as the plugin delivers them. EncodeRequest and ParseResults serve the calling side,
 * through the same AppendValue and DecodeValue, so both directions keep one value format. A
 * decoder fills its output object just before it returns true; on failure it sets the error
 * message instead.
 */
#include "request.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "function_table.h"

namespace pk::call {

using nlohmann::json;
using scihost::Value;

namespace {

const char* BuildName(scihost::Build build) {
  return build == scihost::Build::Windows ? "windows" : "linux";
}

// JSON has no literal for NaN or the infinities, so they travel as the three strings AppendReal
// writes. Another string, or a JSON null or boolean, returns false and leaves *out alone.
bool DecodeReal(const json& j, double* out) {
  if (j.is_number()) {
    *out = j.get<double>();
    return true;
  }
  if (!j.is_string()) return false;
  const auto& s = j.get_ref<const std::string&>();
  if (s == "nan") *out = std::numeric_limits<double>::quiet_NaN();
  else if (s == "inf") *out = std::numeric_limits<double>::infinity();
  else if (s == "-inf") *out = -std::numeric_limits<double>::infinity();
  else return false;
  return true;
}

// The inverse of DecodeReal. The value 3 comes out of to_chars as "3" and is written as 3.0, while
// 0.5 and 1e+300 already have a point or an exponent and stay as they are.
void AppendReal(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "\"nan\"";
  } else if (std::isinf(x)) {
    out += x > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    char buf[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double.
    // That takes at most 24 characters, so the buffer suffices and res.ec needs no check.
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    out += s;
    // Keeps the value a real when read back, and -0 negative.
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
  }
}

/// A parsed text, freed by json_text::Release however the reading ends.
struct Tree {
  json value;
  Tree() = default;
  // A copy would duplicate a whole parsed text, which may be large.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() { json_text::Release(&value); }
};

/// Bounds of their own: the arguments a call may take, the results it may ask for.
constexpr json_text::MemberLimit kMemberLimits[] = {
    {"args", kMaxRequestArgs, "arguments"},
    {"results", static_cast<std::size_t>(scihost::kMaxResults), "results"},
};

/// What a fault of the reader is for a request; tooLong says what a text
/// past kMaxRequestBytes is.
RequestFault FaultOf(json_text::Fault why, RequestFault tooLong) {
  switch (why) {
    // The one fault whose meaning depends on the source: ParseRequest passes kBeyondLimits for it
    // and ReadRequest passes kUnread.
    case json_text::Fault::kTooLong:
      return tooLong;
    case json_text::Fault::kTooMany:
    case json_text::Fault::kTooLarge:
      return RequestFault::kBeyondLimits;
    case json_text::Fault::kUnreadable:
      return RequestFault::kUnread;
    case json_text::Fault::kNone:
    case json_text::Fault::kSyntax:
    case json_text::Fault::kTooDeep:
      break;
  }
  return RequestFault::kMalformed;
}

/// Parses one JSON value that is the whole text (white space aside), with no
/// object naming a member twice, within the request's bounds.
bool ParseStrict(std::string_view text, json* out, std::string* error, RequestFault* fault) {
  json_text::Fault why = json_text::Fault::kNone;
  if (json_text::Parse(text, RequestLimits(), out, error, &why)) return true;
  // fault may be null, as it is from ParseResults. It is written on failure alone, so a caller
  // sets its own default first.
  if (fault) *fault = FaultOf(why, RequestFault::kBeyondLimits);
  return false;
}

}  // namespace

json_text::Limits RequestLimits() {
  const std::size_t stack = scihost::MaxStackBytes();
  // The bounds follow the largest stack the host allows: as many elements as doubles would fill
  // it, and four times its bytes for the parsed tree. A 64 MiB stack would give 8,388,608 elements
  // and a 256 MiB tree.
  return {.maxBytes = kMaxRequestBytes,
          .maxDepth = kMaxRequestDepth,
          .maxElements = stack / sizeof(double),
          .maxTreeBytes = 4 * stack,
          .members = kMemberLimits};
}

// Gives 0 when neither build has the function, which DecodeRequest takes as an unknown name. Linux
// is searched first, so its count applies where both builds have the function.
int DefaultResultCount(std::string_view function) {
  for (scihost::Build build : {scihost::Build::Linux, scihost::Build::Windows})
    if (const scihost::FunctionEntry* f = scihost::FindFunction(build, function)) return f->results;
  return 0;
}

// Accepts either {"text": ...} alone or "dims" with "data". *value is assigned after the last
// check, so a refused value leaves it as it was.
bool DecodeValue(const json& j, Value* value, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  if (!j.is_object()) return fail("a value must be an object");
  for (const auto& [key, _] : j.items())
    if (key != "dims" && key != "data" && key != "text")
      return fail("unknown member " + json_text::Quote(key) + " in a value");
  if (j.contains("text")) {
    if (j.size() != 1 || !j["text"].is_string())
      return fail("a string value is {\"text\": \"...\"} alone");
    *value = Value::Text(j["text"].get<std::string>());
    return true;
  }
  if (!j.contains("dims") || !j.contains("data")) return fail("a value needs \"dims\" and \"data\"");
  const json& dims = j["dims"];
  const json& data = j["data"];
  // Two sizes is the least a matrix has; AppendValue adds a 1 to a single size to meet this rule.
  if (!dims.is_array() || dims.size() < 2) return fail("\"dims\" must list at least two sizes");
  if (!data.is_array()) return fail("\"data\" must be an array");
  Value v;
  std::size_t count = 1;
  bool overflow = false;
  for (const json& d : dims) {
    // This refuses 2.0 as well as 2.5, since a number written with a point is parsed as a real.
    if (!d.is_number_integer()) return fail("\"dims\" must hold integers");
    const long long n = d.get<long long>();
    // An unsigned number too large for long long turns negative in the conversion above, so the
    // test for n < 0 catches it too.
    if (n < 0 || n > std::numeric_limits<int>::max())
      return fail("a size in \"dims\" is outside 0 to 2147483647");
    v.dims.push_back(static_cast<int>(n));
    const auto un = static_cast<std::size_t>(n);
    // Dividing the maximum tests the product before it is formed, so count cannot wrap round to a
    // small number that happens to match the data.
    if (un != 0 && count > std::numeric_limits<std::size_t>::max() / un) overflow = true;
    else count *= un;
  }
  // Sizes [2,3] need exactly 6 data, and a size of 0 needs an empty list. Checking this before the
  // resize means the room taken is no more than the text really filled.
  if (overflow || count != data.size())
    return fail(std::to_string(data.size()) + " data for dims of " +
                (overflow ? std::string("too many") : std::to_string(count)) + " elements");
  v.data.resize(count);
  for (std::size_t e = 0; e < count; ++e)
    if (!DecodeReal(data[e], &v.data[e]))
      return fail("data element " + std::to_string(e + 1) +
                  " is neither a number nor \"nan\", \"inf\", \"-inf\"");
  *value = std::move(v);
  return true;
}

namespace {

/// The request of a parsed text; its arguments' trees are freed as they are decoded.
bool DecodeRequest(json& j, Request* request, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  std::string why;
  if (!j.is_object()) return fail("the request must be a JSON object");
  for (const auto& [key, _] : j.items())
    if (key != "function" && key != "build" && key != "args" && key != "seed" && key != "results")
      return fail("unknown member " + json_text::Quote(key) + " in the request");
  // Built apart from *request, which stays untouched if a later member is refused.
  Request r;
  if (!j.contains("function") || !j["function"].is_string())
    return fail("\"function\" must name a function");
  r.function = j["function"].get<std::string>();
  if (!j.contains("build") || !j["build"].is_string()) return fail("\"build\" must be \"linux\" or \"windows\"");
  const std::string build = j["build"].get<std::string>();
  if (build == "linux") r.build = scihost::Build::Linux;
  else if (build == "windows") r.build = scihost::Build::Windows;
  else return fail("unknown build " + json_text::Quote(build) + " (linux or windows)");
  // Looking in both builds first separates a name that exists nowhere from one that the chosen
  // build lacks, which the next check reports.
  if (DefaultResultCount(r.function) == 0) return fail("unknown function " + json_text::Quote(r.function));
  if (!scihost::FindFunction(r.build, r.function)) return fail("the " + build + " build has no function " + json_text::Quote(r.function));
  if (!j.contains("args") || !j["args"].is_array()) return fail("\"args\" must be an array");
  // Not const, because the loop releases the elements while the array keeps its size and its
  // indexes.
  json& args = j["args"];
  r.args.reserve(args.size());
  for (std::size_t k = 0; k < args.size(); ++k) {
    Value v;
    if (!DecodeValue(args[k], &v, &why))
      return fail("argument " + std::to_string(k + 1) + ": " + why);
    r.args.push_back(std::move(v));
    json_text::Release(&args[k]);  // no longer needed: the values never take twice the room
  }
  if (j.contains("seed")) {
    // is_number_integer also holds for unsigned numbers, so one above 9223372036854775807 has to
    // be refused here; the conversion below would make it negative.
    if (!j["seed"].is_number_integer() ||
        (j["seed"].is_number_unsigned() &&
         j["seed"].get<unsigned long long>() > static_cast<unsigned long long>(
                                                   std::numeric_limits<long long>::max())))
      return fail("\"seed\" must be an integer");
    r.seed = j["seed"].get<long long>();
  }
  // The default stands when "results" is absent. An explicit 0 is accepted and replaces it.
  r.results = DefaultResultCount(r.function);
  if (j.contains("results")) {
    const json& n = j["results"];
    // A huge unsigned number becomes negative as a long long and fails the first comparison, so
    // the narrowing to int below stays within 0 to kMaxResults.
    if (!n.is_number_integer() || n.get<long long>() < 0 ||
        n.get<long long>() > scihost::kMaxResults)
      return fail("\"results\" must be an integer from 0 to " +
                  std::to_string(scihost::kMaxResults));
    r.results = n.get<int>();
  }
  *request = std::move(r);
  return true;
}

}  // namespace

bool ParseRequest(std::string_view text, Request* request, std::string* error,
                  RequestFault* fault) {
  // Set in advance for DecodeRequest, which reports no fault of its own: what it refuses counts as
  // malformed. The value also remains after a success, so it means something only when the result
  // is false.
  if (fault) *fault = RequestFault::kMalformed;
  Tree tree;
  if (!ParseStrict(text, &tree.value, error, fault)) return false;
  return DecodeRequest(tree.value, request, error);
}

// Like ParseRequest, but parses from a descriptor, and a text past the byte limit counts as
// kUnread rather than kBeyondLimits.
bool ReadRequest(int fd, Request* request, std::string* error, RequestFault* fault) {
  if (fault) *fault = RequestFault::kMalformed;
  Tree tree;
  json_text::Fault why = json_text::Fault::kNone;
  if (!json_text::ParseStream(fd, RequestLimits(), &tree.value, error, &why)) {
    if (fault) *fault = FaultOf(why, RequestFault::kUnread);
    return false;
  }
  return DecodeRequest(tree.value, request, error);
}

// Takes the parts of a value rather than a Value, so that CallAndEncode can write a result view
// directly, without building a Value first.
void AppendValue(std::string& out, Value::Kind kind, std::span<const int> dims,
                 std::span<const double> data, std::string_view text) {
  if (kind == Value::Kind::Text) {
    out += "{\"text\":";
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default
    // handler would throw on them.
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    out += '}';
    return;
  }
  out += "{\"dims\":[";
  for (std::size_t k = 0; k < dims.size(); ++k) {
    if (k) out += ',';
    out += std::to_string(dims[k]);
  }
  // A one-dimensional hypermatrix reads back as the column it is.
  if (dims.size() == 1) out += ",1";
  out += "],\"data\":[";
  for (std::size_t e = 0; e < data.size(); ++e) {
    if (e) out += ',';
    AppendReal(out, data[e]);
  }
  out += "]}";
}

void AppendValue(std::string& out, const Value& value) {
  AppendValue(out, value.kind, value.dims, value.data, value.text);
}

// Gives the same text as CallAndEncode, for results already held as Values.
std::string EncodeResults(const std::vector<Value>& results) {
  std::string out = "{\"results\":[";
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (k) out += ',';
    AppendValue(out, results[k]);
  }
  out += "]}\n";
  return out;
}

// Writes the results while the call runs. request.build and request.seed are not read here.
bool CallAndEncode(scihost::Plugin& plugin, const Request& request, std::string* response,
                   std::string* message) {
  std::vector<scihost::Arg> args;
  args.reserve(request.args.size());
  for (const auto& v : request.args) args.emplace_back(scihost::ArgView::Of(v));
  std::string out = "{\"results\":[";
  scihost::CallOptions options;
  options.resultCount = request.results;
  options.sink = [&](int index, const scihost::VarView& r) {
    // The comma depends on the index, so the list is well formed when results arrive from index 0
    // upwards.
    if (index) out += ',';
    AppendValue(out, r.kind, r.dims, r.data, r.text);
  };
  const scihost::CallOutcome status =
      plugin.CallInWorkspace(plugin.FunctionNumber(request.function), args, {}, options);
  // The call may have failed after some results were written; that partial text is dropped and
  // *response keeps its old content.
  if (!status.ok) {
    *message = status.message;
    return false;
  }
  out += "]}\n";
  *response = std::move(out);
  return true;
}

// Reads what EncodeResults and CallAndEncode write. The request's bounds apply here too, including
// the limit on the number of results. Members other than "results" are ignored, whereas
// DecodeRequest refuses unknown ones.
bool ParseResults(std::string_view text, std::vector<Value>* results, std::string* error) {
  Tree tree;
  json& j = tree.value;
  std::string why;
  if (!ParseStrict(text, &j, &why, nullptr)) {
    *error = "the results: " + why;
    return false;
  }
  if (!j.is_object() || !j.contains("results") || !j["results"].is_array()) {
    *error = "not a {\"results\": [...]} object";
    return false;
  }
  std::vector<Value> out;
  json& values = j["results"];
  out.reserve(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    Value v;
    if (!DecodeValue(values[k], &v, &why)) {
      *error = "result " + std::to_string(k + 1) + ": " + why;
      return false;
    }
    out.push_back(std::move(v));
    // Frees the parsed form as soon as it is decoded, so the tree and the values do not both reach
    // full size.
    json_text::Release(&values[k]);
  }
  *results = std::move(out);
  return true;
}

// Writes what DecodeRequest accepts. The result count is written even if it equals the default, so
// the reader does not depend on its own function table for it.
std::string EncodeRequest(const Request& request) {
  std::string out = "{\"function\":" + json(request.function).dump() + ",\"build\":\"" +
                    BuildName(request.build) + "\",\"args\":[";
  for (std::size_t k = 0; k < request.args.size(); ++k) {
    if (k) out += ',';
    AppendValue(out, request.args[k]);
  }
  out += "],\"results\":" + std::to_string(request.results);
  // Left out when unset, which the reader keeps apart from a seed of 0.
  if (request.seed) out += ",\"seed\":" + std::to_string(*request.seed);
  out += "}\n";
  return out;
}

}  // namespace pk::call
