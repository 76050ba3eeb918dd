// The JSON request and result encoding of phytokern-call, for any program
// that runs the plug-in through the host from a request.
//
// A request is {"function": NAME, "build": "linux"|"windows", "args": [VALUE, ...]}
// with optional "seed" (an integer clock value for the call) and "results"
// (how many results to ask for). A VALUE is {"dims": [d1, ..., dn], "data": [...]}:
// two dims a plain real matrix, three or more a hypermatrix, data column-major,
// non-finite reals as "nan", "inf", "-inf". {"text": "..."} is a string value.
// Results are written as {"results": [VALUE, ...]}.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json_text.h"
#include "sci_host.h"

namespace pk::call {

/// A request's bounds, checked as its text is read, so that a text beyond
/// them is refused in time and memory that follow the bounds. The largest
/// request a plant needs, qorg at N = 60, P = 6, S = 1 with topo's organ
/// counts, is 65 million reals and about 306 MB of text.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 30;
/// A request nests four levels (the request, "args", a value, "data").
inline constexpr int kMaxRequestDepth = 8;
/// What the host takes at most.
inline constexpr std::size_t kMaxRequestArgs = scihost::kMaxPositions - 1;
/// The limits of ParseRequest and ParseResults: the above, as many elements
/// in one array as the largest stack holds reals, and a tree of at most four
/// times the largest stack (a real in the tree takes 16 bytes, and an array
/// up to twice its elements while it grows).
json_text::Limits RequestLimits();

/// Why ParseRequest or ReadRequest refused a text: not a request, a request
/// beyond the bounds above, or (ReadRequest) a stream that could not be read
/// or passed kMaxRequestBytes.
enum class RequestFault { kMalformed, kBeyondLimits, kUnread };

struct Request {
  std::string function;
  scihost::Build build = scihost::Build::Linux;
  std::vector<scihost::Value> args;
  std::optional<long long> seed;  ///< clock value in seconds for the call
  int results = 0;                ///< how many results to ask for
};

/// Result count of a host-visible function in the builds' function table, 0
/// for a name neither build has.
int DefaultResultCount(std::string_view function);

/// Parses and checks a request; false with a message when it is malformed or
/// beyond the request's bounds (and *fault, if given, says which).
bool ParseRequest(std::string_view text, Request* request, std::string* error,
                  RequestFault* fault = nullptr);

/// Reads a request from a file descriptor to its end, parsing as it reads:
/// a text is refused at its first fault, having read no further than the
/// block it lies in, and memory follows what was read. The messages are
/// ParseRequest's; a stream longer than kMaxRequestBytes or one that cannot
/// be read is kUnread.
bool ReadRequest(int fd, Request* request, std::string* error, RequestFault* fault = nullptr);

/// Reads one VALUE; false with a message naming what is wrong.
bool DecodeValue(const nlohmann::json& json, scihost::Value* value, std::string* error);

/// Appends one VALUE in the request encoding; reals are written so that they
/// read back bit for bit (a NaN's payload and sign excepted).
void AppendValue(std::string& out, scihost::Value::Kind kind, std::span<const int> dims,
                 std::span<const double> data, std::string_view text = {});
void AppendValue(std::string& out, const scihost::Value& value);

/// {"results": [...]} followed by a newline.
std::string EncodeResults(const std::vector<scihost::Value>& results);
/// Reads what EncodeResults wrote.
bool ParseResults(std::string_view text, std::vector<scihost::Value>* results,
                  std::string* error);

/// Runs the request's call on a loaded build, its arguments viewed in place,
/// and writes the response (what EncodeResults writes) into *response. False
/// with the host's or the library's message when the call is refused.
bool CallAndEncode(scihost::Plugin& plugin, const Request& request, std::string* response,
                   std::string* message);

/// The request as JSON text that ParseRequest reads back.
std::string EncodeRequest(const Request& request);

}  // namespace pk::call
