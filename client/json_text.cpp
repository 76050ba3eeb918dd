#include "json_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace pk::json_text {

using nlohmann::json;

namespace {

// What the tree's parts cost beyond their value slot, as the reader counts
// them: each heap block with the allocator's overhead, a map node with its
// links, a string's characters once they leave the string itself.
constexpr std::size_t kBlockOverhead = 16;
constexpr std::size_t kNodeLinks = 32;
constexpr std::size_t kShortString = 15;

std::size_t StringBytes(const std::string& s) {
  return s.capacity() > kShortString ? s.capacity() + 1 + kBlockOverhead : 0;
}

/// Builds the tree from nlohmann-json's events, checking the limits as each
/// event arrives, and stops at the first fault.
class TreeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  TreeBuilder(const Limits& limits, json* root) : limits_(limits), root_(root) {}

  bool null() { return Put(json(nullptr)) != nullptr; }
  bool boolean(bool b) { return Put(json(b)) != nullptr; }
  bool number_integer(number_integer_t n) { return Put(json(n)) != nullptr; }
  bool number_unsigned(number_unsigned_t n) { return Put(json(n)) != nullptr; }
  bool number_float(number_float_t x, const string_t&) { return Put(json(x)) != nullptr; }
  bool string(string_t& s) {
    if (!Charge(sizeof(string_t) + kBlockOverhead + StringBytes(s))) return false;
    return Put(json(std::move(s))) != nullptr;
  }
  bool binary(binary_t&) { return Fail(Fault::kSyntax, "binary data"); }  // not in JSON text

  bool start_object(std::size_t) {
    return Open(json::object(), sizeof(json::object_t));
  }
  bool key(string_t& name) {
    Frame& f = frames_.back();
    if (++f.count > f.maxElements) {
      f.member = nullptr;
      return Fail(Fault::kTooMany, TooMany(f, "an object with", "members"));
    }
    if (!Charge(sizeof(json) + sizeof(string_t) + kNodeLinks + kBlockOverhead + StringBytes(name)))
      return false;
    auto& members = f.value->get_ref<json::object_t&>();
    auto [at, added] = members.emplace(std::move(name), json());
    if (!added) {
      f.member = nullptr;
      return Fail(Fault::kSyntax, "member " + Quote(at->first) + " given twice");
    }
    f.member = &*at;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) {
    return Open(json::array(), sizeof(json::array_t));
  }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    if (!error_.empty()) return false;
    fault_ = Fault::kSyntax;
    if (e.id == 406) {
      error_ = "a number no double holds at byte " + std::to_string(position) + ": " + Quote(token);
      return false;
    }
    if (done_) {
      error_ = "more than one value: text after it at byte " + std::to_string(position);
      return false;
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...;
    // last read: '<token>'..." with the token quoted short.
    std::string what = e.what();
    if (const auto at = what.find("parse error "); at != std::string::npos) what.erase(0, at + 12);
    const std::string read = "; last read: '";
    if (const auto at = what.find(read); at != std::string::npos &&
                                         what.compare(at + read.size(), token.size(), token) == 0) {
      what = what.substr(0, at) + "; last read: " + Quote(token) +
             what.substr(std::min(what.size(), at + read.size() + token.size() + 1));
    }
    error_ = "not valid JSON " + what;
    return false;
  }

  const std::string& error() const { return error_; }
  Fault fault() const { return fault_; }

 private:
  struct Frame {
    json* value;
    std::size_t maxElements;
    std::string_view entries;        // what a message calls them, if named
    std::size_t count = 0;           // elements or members so far
    std::size_t capacity = 0;        // an array's slots already counted
    json::object_t::value_type* member = nullptr;  // the member whose value comes next
  };

  static std::string TooMany(const Frame& f, std::string_view container, std::string_view entries) {
    std::string message = f.entries.empty() ? std::string(container) + " " : std::string();
    message += "more than " + std::to_string(f.maxElements) + " ";
    message += f.entries.empty() ? entries : f.entries;
    return message;
  }

  bool Fail(Fault fault, std::string message) {
    if (std::string where = Where(); !where.empty()) message += " at " + where;
    error_ = std::move(message);
    fault_ = fault;
    return false;
  }

  bool Charge(std::size_t bytes) {
    if (bytes <= limits_.maxTreeBytes - treeBytes_) {
      treeBytes_ += bytes;
      return true;
    }
    return Fail(Fault::kTooLarge, "values needing more than " +
                                      std::to_string(limits_.maxTreeBytes) + " bytes of memory");
  }

  /// Places a value in the open array or object, or as the root; its slot,
  /// or null after a fault.
  json* Put(json&& value) {
    if (frames_.empty()) {
      if (!Charge(sizeof(json))) return nullptr;
      *root_ = std::move(value);
      done_ = true;
      return root_;
    }
    Frame& f = frames_.back();
    if (f.value->is_object()) {
      json* slot = &f.member->second;
      *slot = std::move(value);
      return slot;
    }
    if (++f.count > f.maxElements) {
      Fail(Fault::kTooMany, TooMany(f, "an array with", "elements"));
      return nullptr;
    }
    auto& elements = f.value->get_ref<json::array_t&>();
    if (elements.size() == elements.capacity()) {
      // Counted before it grows, so that the limit holds for the new block.
      const std::size_t grown = std::max<std::size_t>(1, 2 * elements.capacity());
      if (!Charge((grown - f.capacity) * sizeof(json))) return nullptr;
      elements.reserve(grown);
      f.capacity = grown;
    }
    elements.push_back(std::move(value));
    return &elements.back();
  }

  bool Open(json&& container, std::size_t bytes) {
    // The member it is the value of, if any, may have a bound of its own.
    std::size_t maxElements = limits_.maxElements;
    std::string_view entries;
    if (!frames_.empty() && frames_.back().member)
      for (const MemberLimit& m : limits_.members)
        if (m.member == frames_.back().member->first) {
          maxElements = m.maxElements;
          entries = m.entries;
        }
    // Placed first, so that a fault names the container's own index.
    json* slot = Put(std::move(container));
    if (!slot) return false;
    if (frames_.size() >= static_cast<std::size_t>(std::max(limits_.maxDepth, 0)))
      return Fail(Fault::kTooDeep, "nesting deeper than " + std::to_string(limits_.maxDepth) + " levels");
    if (!Charge(bytes + kBlockOverhead)) return false;
    done_ = false;
    frames_.push_back({slot, maxElements, entries});
    return true;
  }

  bool Close() {
    frames_.pop_back();
    done_ = frames_.empty();
    return true;
  }

  /// The members and indices that lead to the innermost open value (none at
  /// the top), the last few of them when it lies deep.
  std::string Where() const {
    constexpr std::size_t kSteps = 8;
    std::string path = frames_.size() > kSteps ? "..." : "";
    for (std::size_t k = frames_.size() > kSteps ? frames_.size() - kSteps : 0; k < frames_.size();
         ++k) {
      const Frame& f = frames_[k];
      // Appended piece by piece: gcc 12 takes "[" + s + "]" for an overlapping copy.
      if (f.value->is_object() ? f.member != nullptr : f.count > 0) {
        path += '[';
        path += f.value->is_object() ? Quote(f.member->first) : std::to_string(f.count - 1);
        path += ']';
      }
    }
    return path;
  }

  const Limits& limits_;
  json* root_;
  std::vector<Frame> frames_;
  std::size_t treeBytes_ = 0;
  bool done_ = false;  // the root value is complete
  std::string error_;
  Fault fault_ = Fault::kNone;
};

#ifdef _WIN32
int OpenNoWait(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY); }
bool RegularSize(int fd, std::size_t* size) {
  struct _stat64 st;
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  *size = static_cast<std::size_t>(st.st_size);
  return true;
}
long long ReadFd(int fd, char* into, std::size_t n) {
  return ::_read(fd, into, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
int CloseFd(int fd) { return ::_close(fd); }
#else
// A FIFO with no writer would block an ordinary open.
int OpenNoWait(const char* path) {
  return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
bool RegularSize(int fd, std::size_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::size_t>(st.st_size);
  return true;
}
long long ReadFd(int fd, char* into, std::size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, into, n);
  } while (got < 0 && errno == EINTR);
  return got;
}
int CloseFd(int fd) { return ::close(fd); }
#endif

/// Appends n bytes unless the text would then hold more than maxBytes; its
/// block never grows past maxBytes.
bool AppendWithin(std::string* text, const char* bytes, std::size_t n, std::size_t maxBytes) {
  if (n > maxBytes - text->size()) return false;
  if (text->size() + n > text->capacity())
    text->reserve(std::min(maxBytes, std::max(2 * text->capacity(), text->size() + n)));
  text->append(bytes, n);
  return true;
}

std::string TooLong(std::size_t maxBytes) {
  return "longer than the limit of " + std::to_string(maxBytes) + " bytes";
}

/// The bytes of a descriptor, read a block at a time as the lexer asks for
/// them. A NUL byte, the byte past maxBytes and a read error end them there;
/// stop() then says which it was, once the lexer has reached it.
class DescriptorBytes {
 public:
  enum class Stop { kNone, kEnd, kNul, kTooLong, kUnreadable };

  DescriptorBytes(int fd, std::size_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {}

  /// Whether a byte is there, reading the next block when the last is used up.
  bool More() {
    while (at_ == end_) {
      if (stop_ != Stop::kNone) return false;
      if (pending_ != Stop::kNone) {
        stop_ = pending_;
        return false;
      }
      Fill();
    }
    return true;
  }
  char Byte() const { return block_[at_]; }
  void Next() { ++at_; }

  Stop stop() const { return stop_; }
  /// Where the NUL byte is, or the bytes read before a read error.
  std::size_t offset() const { return offset_ + end_; }
  int error() const { return errno_; }

 private:
  void Fill() {
    offset_ += end_;
    at_ = end_ = 0;
    // One byte more than the limit leaves, to see a text that passes it.
    const std::size_t left = maxBytes_ - offset_;
    const std::size_t want = left < sizeof block_ ? left + 1 : sizeof block_;
    const long long got = ReadFd(fd_, block_, want);
    if (got <= 0) {
      errno_ = got < 0 ? errno : 0;
      stop_ = got < 0 ? Stop::kUnreadable : Stop::kEnd;
      return;
    }
    std::size_t n = static_cast<std::size_t>(got);
    if (n > left) {
      n = left;
      pending_ = Stop::kTooLong;
    }
    if (const void* nul = std::memchr(block_, 0, n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(nul) - block_);
      pending_ = Stop::kNul;
    }
    end_ = n;
  }

  int fd_;
  std::size_t maxBytes_;
  char block_[1 << 16];
  std::size_t at_ = 0, end_ = 0;  // the next byte and the end of the block's usable bytes
  std::size_t offset_ = 0;        // bytes of the blocks before this one
  Stop pending_ = Stop::kNone;    // what ends the input at end_
  Stop stop_ = Stop::kNone;
  int errno_ = 0;
};

/// DescriptorBytes as the input iterator nlohmann-json's lexer reads: it asks
/// whether a byte is there by comparing with the end.
class ByteIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  explicit ByteIterator(DescriptorBytes* bytes = nullptr) : bytes_(bytes) {}
  char operator*() const { return bytes_->Byte(); }
  ByteIterator& operator++() {
    bytes_->Next();
    return *this;
  }
  ByteIterator operator++(int) {
    ByteIterator before = *this;
    bytes_->Next();
    return before;
  }
  bool operator==(const ByteIterator& other) const { return AtEnd() == other.AtEnd(); }
  bool operator!=(const ByteIterator& other) const { return !(*this == other); }

 private:
  bool AtEnd() const { return bytes_ == nullptr || !bytes_->More(); }
  DescriptorBytes* bytes_;
};

/// Builds the tree of the bytes from first to last within the limits; false
/// with the fault's message otherwise (*out is set only on success).
template <typename Bytes>
bool Build(Bytes first, Bytes last, const Limits& limits, json* out, std::string* error,
           Fault* fault) {
  json root;
  TreeBuilder builder(limits, &root);
  const bool valid =
      json::sax_parse(std::move(first), std::move(last), &builder, json::input_format_t::json, true);
  if (!valid || !builder.error().empty()) {
    *error = builder.error().empty() ? "not valid JSON" : builder.error();
    *fault = builder.fault() != Fault::kNone ? builder.fault() : Fault::kSyntax;
    Release(&root);
    return false;
  }
  *fault = Fault::kNone;
  *out = std::move(root);
  return true;
}

}  // namespace

std::string Quote(std::string_view name, std::size_t bytes) {
  std::size_t keep = std::min(name.size(), bytes);
  if (keep < name.size()) {
    // Back to the start of a character that the cut would split.
    std::size_t start = keep;
    while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80 &&
           keep - start < 3)
      --start;
    if ((static_cast<unsigned char>(name[start]) & 0xC0) == 0xC0) keep = start;
  }
  std::string quoted = json(std::string(name.substr(0, keep)))
                           .dump(-1, ' ', false, json::error_handler_t::replace);
  if (keep < name.size()) quoted += "...";
  return quoted;
}

void Release(json* tree) {
  // Every array and object, parents before their children; emptied in the
  // reverse order, each holds only scalars and emptied containers when its
  // turn comes, and these free nothing but themselves.
  std::vector<json*> containers;
  if (tree->is_structured()) containers.push_back(tree);
  for (std::size_t k = 0; k < containers.size(); ++k)
    for (json& child : *containers[k])
      if (child.is_structured() && !child.empty()) containers.push_back(&child);
  for (std::size_t k = containers.size(); k-- > 0;) {
    json* c = containers[k];
    if (c->is_array()) json::array_t().swap(c->get_ref<json::array_t&>());
    else json::object_t().swap(c->get_ref<json::object_t&>());
  }
  *tree = nullptr;
}

bool Parse(std::string_view text, const Limits& limits, json* out, std::string* error) {
  Fault fault;
  return Parse(text, limits, out, error, &fault);
}

bool Parse(std::string_view text, const Limits& limits, json* out, std::string* error,
           Fault* fault) {
  *fault = Fault::kTooLong;
  if (text.size() > limits.maxBytes) {
    *error = "the text is " + std::to_string(text.size()) + " bytes, " + TooLong(limits.maxBytes);
    return false;
  }
  *fault = Fault::kSyntax;
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    *error = "a NUL byte at offset " + std::to_string(nul);
    return false;
  }
  return Build(text.data(), text.data() + text.size(), limits, out, error, fault);
}

bool ParseStream(int fd, const Limits& limits, json* out, std::string* error, Fault* fault) {
  DescriptorBytes bytes(fd, limits.maxBytes);
  json root;
  const bool built = Build(ByteIterator(&bytes), ByteIterator(), limits, &root, error, fault);
  // What ended the bytes early is the fault, whatever the reader made of the end.
  switch (bytes.stop()) {
    case DescriptorBytes::Stop::kNone:
    case DescriptorBytes::Stop::kEnd:
      break;
    case DescriptorBytes::Stop::kNul:
      *fault = Fault::kSyntax;
      *error = "a NUL byte at offset " + std::to_string(bytes.offset());
      break;
    case DescriptorBytes::Stop::kTooLong:
      *fault = Fault::kTooLong;
      *error = "the text is " + TooLong(limits.maxBytes);
      break;
    case DescriptorBytes::Stop::kUnreadable:
      *fault = Fault::kUnreadable;
      *error = std::string("the text cannot be read: ") + std::strerror(bytes.error());
      break;
  }
  if (!built || *fault != Fault::kNone) {
    Release(&root);
    return false;
  }
  *out = std::move(root);
  return true;
}

bool ReadFile(const std::string& path, std::size_t maxBytes, std::string* text,
              std::string* error) {
  const int fd = OpenNoWait(path.c_str());
  if (fd < 0) {
    *error = path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  auto fail = [&](std::string message) {
    CloseFd(fd);
    *error = std::move(message);
    return false;
  };
  std::size_t size = 0;
  if (!RegularSize(fd, &size)) return fail(path + " cannot be opened: not a regular file");
  if (size > maxBytes)
    return fail(path + " is " + std::to_string(size) + " bytes, " + TooLong(maxBytes));
  std::string bytes(size, '\0');
  std::size_t total = 0;
  while (total < size) {
    const long long got = ReadFd(fd, bytes.data() + total, size - total);
    if (got < 0) return fail(path + " cannot be read: " + std::strerror(errno));
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  bytes.resize(total);
  // A file that grew since fstat is read on, never past the limit.
  if (total == size) {
    char block[1 << 16];
    for (long long got; (got = ReadFd(fd, block, sizeof block)) != 0;) {
      if (got < 0) return fail(path + " cannot be read: " + std::strerror(errno));
      if (!AppendWithin(&bytes, block, static_cast<std::size_t>(got), maxBytes))
        return fail(path + " is " + TooLong(maxBytes));
    }
  }
  CloseFd(fd);
  *text = std::move(bytes);
  return true;
}

bool ReadStream(std::FILE* in, std::size_t maxBytes, std::string* text, std::string* error) {
  std::string bytes;
  char block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) {
    if (!AppendWithin(&bytes, block, got, maxBytes)) {
      *error = "the text is " + TooLong(maxBytes);
      return false;
    }
  }
  if (std::ferror(in)) {
    *error = std::string("the text cannot be read: ") + std::strerror(errno);
    return false;
  }
  *text = std::move(bytes);
  return true;
}

}  // namespace pk::json_text
