// Strict JSON text, read within limits: for requests and parameter files that
// may come from anywhere. A reader stops at the first fault, so that its time
// and memory follow the limits it was given, not the length of its input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pk::json_text {

/// A bound of its own on the entries of an array or object that is the value
/// of a member of this name (at any depth), instead of Limits::maxElements.
struct MemberLimit {
  std::string_view member;
  std::size_t maxElements;
  std::string_view entries = {};  ///< what the message calls them ("arguments"), if not elements
};

struct Limits {
  std::size_t maxBytes;      ///< the whole text
  int maxDepth = 64;         ///< nesting of arrays and objects
  std::size_t maxElements;   ///< elements of any one array (or members of one object)
  /// Memory of the tree as the reader counts it while building it: a slot per
  /// value (an array's at its capacity), and the blocks of strings, arrays,
  /// objects and members. Unbounded by default: maxBytes then bounds it.
  std::size_t maxTreeBytes = std::numeric_limits<std::size_t>::max();
  std::span<const MemberLimit> members = {};
};

/// What Parse refused: text that is not one strict JSON value (or holds a
/// number no double holds), or a text that passes one of the limits; and what
/// ParseStream refuses besides: a stream that could not be read.
enum class Fault { kNone, kSyntax, kTooLong, kTooDeep, kTooMany, kTooLarge, kUnreadable };

/// Parses exactly one JSON value. Refuses, with a message, a NUL byte,
/// anything but white space after the value, a member named twice in one
/// object (at any depth), nesting deeper than maxDepth, an array or object
/// with more entries than maxElements (or its member's limit), text longer
/// than maxBytes, a tree larger than maxTreeBytes, and a number no double
/// holds. It stops at the first fault: time and memory follow the limits, not
/// the input; *out is set only on success. A message quotes at most a short
/// prefix of any name or text, as a JSON string, and says where the fault is
/// (a line and column, or the members and indices that lead to it).
bool Parse(std::string_view text, const Limits& limits, nlohmann::json* out, std::string* error);
/// As above, and says which kind of fault it was (kNone on success).
bool Parse(std::string_view text, const Limits& limits, nlohmann::json* out, std::string* error,
           Fault* fault);

/// As Parse, on the bytes of a file descriptor read to its end as the value's
/// reader asks for them, a block at a time: it stops reading at the first
/// fault, so that a stream bad from its first byte costs one read, and memory
/// follows what was read. A stream longer than maxBytes is refused once the
/// byte past the limit arrives ("the text is longer than the limit of N
/// bytes"), a read error as kUnreadable.
bool ParseStream(int fd, const Limits& limits, nlohmann::json* out, std::string* error,
                 Fault* fault);

/// Frees a tree in time and memory that follow its size. (nlohmann-json's
/// own destruction moves the elements of every array into a stack of its
/// own first: one more copy of the largest array.)
void Release(nlohmann::json* tree);

/// Reads a regular file whole (a FIFO, a device or a folder is "cannot be
/// opened"), refusing one longer than maxBytes before reading it, and again
/// while reading (a file that grows meanwhile).
bool ReadFile(const std::string& path, std::size_t maxBytes, std::string* text, std::string* error);

/// Reads a stream to its end, refusing once more than maxBytes have arrived;
/// the text never holds more than maxBytes.
bool ReadStream(std::FILE* in, std::size_t maxBytes, std::string* text, std::string* error);

/// Quotes a name for a message: a JSON string of at most `bytes` bytes of it
/// (never half a UTF-8 character), then "..." when cut.
std::string Quote(std::string_view name, std::size_t bytes = 40);

}  // namespace pk::json_text
