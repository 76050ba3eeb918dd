// The strict JSON reader: what it accepts, what it refuses and how it says
// so, and that a refusal costs what the limits allow, not what the input holds.
#include "json_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "allocation_count.h"

namespace client_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pk::json_text::Limits;

// Small enough for a short literal to sit on a limit or just past it: "[1,2,3,4]" and "[[[[]]]]"
// are accepted in the first test below, while one more element or one more level is refused in the
// second.
constexpr Limits kSmall{.maxBytes = 1000, .maxDepth = 4, .maxElements = 4};

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t k = 0; k < n; ++k) out += s;
  return out;
}

TEST(JsonText, AcceptsOneValueWithinTheLimits) {
  const std::vector<std::pair<std::string, json>> cases = {
      {" \t\r\n{\"a\": [1, -2.5, \"x\", null], \"b\": true} \n",
       json{{"a", json::array({1, -2.5, "x", nullptr})}, {"b", true}}},
      {"[[[[]]]]", json::array({json::array({json::array({json::array()})})})},  // depth 4
      {"[1,2,3,4]", json::array({1, 2, 3, 4})},                                    // 4 elements
      {R"({"a":{"b":1},"b":{"a":1}})", json{{"a", {{"b", 1}}}, {"b", {{"a", 1}}}}},
      {R"([{"a":1},{"a":2}])", json::array({json{{"a", 1}}, json{{"a", 2}}})},
      {"18446744073709551615", json(18446744073709551615ull)},
      {"1e308", json(1e308)},
      {"\"\\u00e9\\ud83c\\udf31\"", json("\xc3\xa9\xf0\x9f\x8c\xb1")},
      {Repeat(" ", 990) + "0", json(0)},  // exactly at the byte limit less a few
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    json out;
    std::string error;
    ASSERT_TRUE(pk::json_text::Parse(text, kSmall, &out, &error)) << error;
    EXPECT_EQ(out, expected);
  }
}

TEST(JsonText, RefusesWithAMessageThatSaysWhere) {
  using pk::json_text::Fault;
  const Fault kSyntax = Fault::kSyntax, kTooDeep = Fault::kTooDeep, kTooMany = Fault::kTooMany;
  const std::vector<std::tuple<std::string, Fault, std::string>> cases = {
      {"", kSyntax, "not valid JSON at line 1, column 1:"},
      {"{", kSyntax, "not valid JSON at line 1, column 2: syntax error while parsing object key - "
            "unexpected end of input; expected string literal"},
      {"[1,\n tru]", kSyntax, "not valid JSON at line 2, column 5: syntax error while parsing value - "
                     "invalid literal; last read: "},
      {"{\"a\":1}{}", kSyntax, "more than one value: text after it at byte 8"},
      {"[1] x", kSyntax, "more than one value: text after it at byte 5"},
      {std::string("[1]\0", 4), kSyntax, "a NUL byte at offset 3"},
      {std::string("\"a\0b\"", 5), kSyntax, "a NUL byte at offset 2"},
      {R"({"a":1,"a":2})", kSyntax, "member \"a\" given twice"},
      {R"({"x":[{"b":1},{"c":2,"b":3,"b":4}]})", kSyntax, "member \"b\" given twice at [\"x\"][1]"},
      {R"({"a\u0000":1,"a\u0000":2})", kSyntax, "member \"a\\u0000\" given twice"},
      {"[[[[[]]]]]", kTooDeep, "nesting deeper than 4 levels at [0][0][0][0]"},
      {R"({"a":[1,{"b":[[{}]]}]})", kTooDeep, "nesting deeper than 4 levels at [\"a\"][1][\"b\"][0]"},
      {"[1,2,3,4,5]", kTooMany, "an array with more than 4 elements at [4]"},
      {R"({"a":[{"p":1,"q":2,"r":3,"s":4,"t":5}]})", kTooMany,
       "an object with more than 4 members at [\"a\"][0]"},
      {Repeat(" ", 1001), Fault::kTooLong, "the text is 1001 bytes, longer than the limit of 1000 bytes"},
      {"[1e400]", kSyntax, "a number no double holds at byte 6: \"1e400\""},
      {"-1e400", kSyntax, "a number no double holds at byte 6: \"-1e400\""},
      {"1" + Repeat("0", 309), kSyntax,
       "a number no double holds at byte 310: \"1000000000000000000000000000000000000000\"..."},
      {"\"\xff\"", kSyntax, "not valid JSON at line 1, column 2: syntax error while parsing value - "
                   "invalid string: ill-formed UTF-8 byte"},
  };
  for (const auto& [text, kind, message] : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    // A value no case contains, so that a refusal which still wrote to the output would show. The
    // fault likewise starts as kNone, so Parse has to set it.
    json out = "unchanged";
    std::string error;
    Fault fault = Fault::kNone;
    EXPECT_FALSE(pk::json_text::Parse(text, kSmall, &out, &error, &fault));
    // rfind from position 0 can match only at the start, so this is a "starts with" test. Syntax
    // errors go on with wording of the parser's own, which the table leaves out.
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    EXPECT_EQ(fault, kind);
    EXPECT_EQ(out, "unchanged");
  }
}

TEST(JsonText, MembersHaveBoundsOfTheirOwn) {
  // A member's bound replaces maxElements in both directions: "args" gets 2, below the general 4,
  // and "big" gets 6, above it. The third field is the noun the message uses; "big" has none and
  // gets the general wording.
  static constexpr pk::json_text::MemberLimit kMembers[] = {{"args", 2, "arguments"}, {"big", 6}};
  const Limits limits{.maxBytes = 1000, .maxDepth = 4, .maxElements = 4, .members = kMembers};
  // An empty message marks a text that is accepted. The bound holds at any depth and for objects
  // as well as arrays. An array's path ends in the index of the first element too many, so [2] is
  // the third; an object's path ends at the object itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"args":[1,2]})", ""},
      {R"({"args":[1,2,3]})", "more than 2 arguments at [\"args\"][2]"},
      {R"({"x":{"args":{"a":1,"b":2,"c":3}}})", "more than 2 arguments at [\"x\"][\"args\"]"},
      {R"({"args":[[1,2,3,4]]})", ""},  // the bound is the member's value's own
      {R"({"big":[1,2,3,4,5,6]})", ""},
      {R"({"big":[1,2,3,4,5,6,7]})", "an array with more than 6 elements at [\"big\"][6]"},
      {R"({"other":[1,2,3,4,5]})", "an array with more than 4 elements at [\"other\"][4]"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    json out;
    std::string error;
    EXPECT_EQ(pk::json_text::Parse(text, limits, &out, &error), message.empty()) << error;
    if (!message.empty()) {
      EXPECT_EQ(error, message);
    }
  }
}

TEST(JsonText, MessagesQuoteAShortPrefix) {
  const std::string name = Repeat("n", 100000);
  // The byte limit of 1 MiB leaves room for the longest case, three names of 100000 bytes, so it
  // is never the reason for a refusal here.
  const Limits limits{.maxBytes = 1 << 20, .maxElements = 4};
  // In the unclosed string the bracket, the quote and the name fill 100002 columns, so the end is
  // met at column 100003. The opening quote counts towards the 40 bytes quoted, which leaves 39 of
  // the name; the backslash that escapes it does not count. In the bare name the first n could
  // still begin "null", so the second one, in column 3, is the fault.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"" + name + "\":1,\"" + name + "\":2}",
       "member \"" + Repeat("n", 40) + "\"... given twice"},
      {"{\"" + name + "\":[{\"" + name + "\":1,\"" + name + "\":1}]}",
       "member \"" + Repeat("n", 40) + "\"... given twice at [\"" + Repeat("n", 40) + "\"...][0]"},
      {"[\"" + name, "not valid JSON at line 1, column 100003: syntax error while parsing value - "
                     "invalid string: missing closing quote; last read: \"\\\"" + Repeat("n", 39) +
                     "\"..."},
      {"[" + name + "]", "not valid JSON at line 1, column 3: syntax error while parsing value - "
                         "invalid literal; last read: \"[nn\""},
  };
  for (const auto& [text, message] : cases) {
    json out;
    std::string error;
    EXPECT_FALSE(pk::json_text::Parse(text, limits, &out, &error));
    // Compared whole, not by its start, so a message that ran on into the long name would fail.
    EXPECT_EQ(error, message);
  }
}

TEST(JsonText, QuoteCutsWholeCharacters) {
  // The limit counts bytes of the input, and a character that would cross it is dropped whole. In
  // "a", a four-byte character and "z", that character ends at byte 5: a limit of 4 leaves only
  // "a", a limit of 5 keeps both. The dots appear only when something was cut.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"abc", 40, "\"abc\""},
      {"abcdef", 3, "\"abc\"..."},
      {"ab\xc3\xa9", 3, "\"ab\"..."},                 // é would be split
      {"ab\xc3\xa9", 4, "\"ab\xc3\xa9\""},
      {"a\xf0\x9f\x8c\xb1z", 4, "\"a\"..."},          // a four-byte character
      {"a\xf0\x9f\x8c\xb1z", 5, "\"a\xf0\x9f\x8c\xb1\"..."},
      {std::string("a\0\"\n", 4), 40, "\"a\\u0000\\\"\\n\""},
      {"\xff\xfe", 40, "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // not UTF-8: replaced, not thrown
  };
  for (const auto& [name, bytes, quoted] : cases) EXPECT_EQ(pk::json_text::Quote(name, bytes), quoted);
}

// The tree's memory as the reader counts it must follow what the heap holds:
// a bound of twice the tree admits it, a bound of half refuses it.
TEST(JsonText, TreeBoundFollowsTheHeap) {
  // Each shape puts the memory somewhere else: in the array's own slots, in strings too long to be
  // stored inside the string object, in many empty containers, and in an object's members with
  // their names.
  const std::vector<std::string> shapes = {
      "[" + Repeat("0.5,", 9999) + "1]",
      "[" + Repeat("\"a string longer than sixteen\",", 999) + "\"\"]",
      "[" + Repeat("{},", 2999) + "[]]",
      "{" + [] {
        std::string members;
        for (int k = 0; k < 2000; ++k) members += "\"member " + std::to_string(k) + "\":" + std::to_string(k) + ",";
        return members;
      }() + "\"last\":[]}",
  };
  for (const std::string& text : shapes) {
    SCOPED_TRACE(text.substr(0, 40));
    Limits limits{.maxBytes = 1 << 20, .maxElements = 100000};
    json out;
    std::string error;
    std::size_t held = 0;
    {
      scene_test::PeakHeap heap;
      ASSERT_TRUE(pk::json_text::Parse(text, limits, &out, &error)) << error;
      // Read while the tree is still alive, so this is what the finished tree holds and not the
      // peak of reading it.
      held = static_cast<std::size_t>(heap.Now());
    }
    // Frees the first tree, so that each bounded reading starts from an empty output.
    out = nullptr;
    limits.maxTreeBytes = 2 * held;
    EXPECT_TRUE(pk::json_text::Parse(text, limits, &out, &error)) << error;
    limits.maxTreeBytes = held / 2;
    EXPECT_FALSE(pk::json_text::Parse(text, limits, &out, &error));
    EXPECT_EQ(error.rfind("values needing more than " + std::to_string(held / 2) + " bytes", 0), 0u)
        << error;
  }
}

// A refusal stops the reading: the heap it takes follows the limits however
// long the input runs on after the fault.
TEST(JsonText, RefusalCostsWhatTheLimitsAllow) {
  const std::size_t n = 4 << 20;
  // The longest text is about 12 MiB, well under maxBytes, so the refusals come from depth,
  // element count or a repeated name and not from the size.
  const Limits limits{.maxBytes = 64 << 20, .maxDepth = 64, .maxElements = 1000};
  // The fault comes early and megabytes follow it. The last two rows also fix which fault is
  // reported: the array passes 1000 elements before the repeated "a" is reached, and the repeated
  // "a" comes before any of the repeated "b" members.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(n, '[') + std::string(n, ']'), "nesting deeper than 64 levels"},
      {"[" + Repeat("0,", n) + "0]", "an array with more than 1000 elements"},
      {"[" + Repeat("{},", n) + "{}]", "an array with more than 1000 elements"},
      {"{" + [&] {
        std::string members;
        for (std::size_t k = 0; k < n / 8; ++k) {
          members += '"';
          members += std::to_string(k);
          members += "\":0,";
        }
        return members;
      }() + "\"\":0}", "an object with more than 1000 members"},
      {"[[" + Repeat("[0],", n / 4) + "[0]], {\"a\":0,\"a\":0}]", "an array with more than 1000"},
      {R"({"a":0,"a":0,)" + Repeat("\"b\":[0],", n / 8) + "\"c\":0}", "member \"a\" given twice"},
  };
  for (const auto& [text, message] : cases) {
    // The message names the case, since the text itself would put megabytes into the failure
    // output.
    SCOPED_TRACE(message);
    json out;
    std::string error;
    // Created after the text is built, so that only what Parse allocates is counted.
    scene_test::PeakHeap heap;
    EXPECT_FALSE(pk::json_text::Parse(text, limits, &out, &error));
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    // A tree of at most 1000 elements in one array (and 64 levels) is a few
    // tens of kilobytes; the text itself is megabytes.
    EXPECT_LT(heap.Peak(), std::size_t{256} << 10) << "for " << text.size() << " bytes of text";
  }
}

// nlohmann-json's destruction copies each array's elements onto a stack of its
// own; Release frees a tree with no more than a list of its containers (and
// no recursion: the deep one).
TEST(JsonText, ReleaseFreesWithoutACopy) {
  // The limits only have to let the trees in: the third is exactly 100000 levels deep, and the
  // first has 2^20 + 1 numbers in one array.
  const Limits limits{.maxBytes = 64 << 20, .maxDepth = 100000, .maxElements = 1 << 22};
  const std::vector<std::string> trees = {
      "[[" + Repeat("0.5,", 1 << 20) + "1]]",
      "{\"a\":[" + Repeat("\"a string longer than sixteen\",", 1 << 16) + "{}]}",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& text : trees) {
    json tree;
    std::string error;
    ASSERT_TRUE(pk::json_text::Parse(text, limits, &tree, &error)) << error;
    // Counting starts with the tree already built, so freeing it takes Now() below zero, and its
    // negative is the number of bytes freed. Peak() then shows only what Release allocates on the
    // way, where a copy of the big array would appear.
    scene_test::PeakHeap heap;
    pk::json_text::Release(&tree);
    EXPECT_TRUE(tree.is_null());
    const auto freed = static_cast<std::size_t>(-heap.Now());
    EXPECT_GT(freed, std::size_t{1} << 20) << "the tree is freed";
    EXPECT_LT(heap.Peak(), freed / 2) << "with no copy of its largest array";
  }
}

// Gives each test an empty directory of its own and removes it with all it holds afterwards. The
// process id in the name keeps test programs running at the same time apart.
class JsonTextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pk_json_text_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before a caller gets the path.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(JsonTextFiles, ReadFileTakesRegularFilesWithinTheLimit) {
  const std::string exact(100, 'x');
  std::string text, error;
  ASSERT_TRUE(pk::json_text::ReadFile(Write("exact", exact).string(), 100, &text, &error)) << error;
  EXPECT_EQ(text, exact);
  // A limit of 0 still admits an empty file. The text holds 100 bytes from the call before, so
  // this also shows that it is replaced and not appended to.
  ASSERT_TRUE(pk::json_text::ReadFile(Write("empty", "").string(), 0, &text, &error)) << error;
  EXPECT_EQ(text, "");

  // Made directly and not through Write, because opening a FIFO for writing waits for a reader.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Write("long", exact + "y").string(), " is 101 bytes, longer than the limit of 100 bytes"},
      {(dir_ / "missing").string(), " cannot be opened: No such file or directory"},
      {dir_.string(), " cannot be opened: not a regular file"},
      {(dir_ / "fifo").string(), " cannot be opened: not a regular file"},  // no writer: no wait
      {"/dev/zero", " cannot be opened: not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    // Set again for each case, so that every refusal is shown to leave the caller's text alone.
    text = "unchanged";
    EXPECT_FALSE(pk::json_text::ReadFile(path, 100, &text, &error));
    EXPECT_EQ(error, path + message);
    EXPECT_EQ(text, "unchanged");
  }
}

TEST_F(JsonTextFiles, ReadStreamStopsAtTheLimit) {
  const std::string bytes(200000, 'x');
  std::string text, error;
  std::FILE* in = std::fopen(Write("bytes", bytes).c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(pk::json_text::ReadStream(in, bytes.size(), &text, &error)) << error;
  EXPECT_EQ(text, bytes);
  // The first reading ran to the end of the file; rewind goes back to the start and clears the
  // end-of-file mark as well.
  std::rewind(in);
  EXPECT_FALSE(pk::json_text::ReadStream(in, bytes.size() - 1, &text, &error));
  // Unlike ReadFile's message this one gives no actual size, since the reading stops before the
  // stream's length is known.
  EXPECT_EQ(error, "the text is longer than the limit of 199999 bytes");
  std::fclose(in);

  // A stream without an end: refused once the limit is passed, holding no
  // more than the limit meanwhile.
  std::FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  scene_test::PeakHeap heap;
  EXPECT_FALSE(pk::json_text::ReadStream(zero, 8 << 20, &text, &error));
  EXPECT_EQ(error, "the text is longer than the limit of 8388608 bytes");
  // The bound is 12 MiB and 64 KiB for a limit of 8 MiB: room for an 8 MiB block beside the 4 MiB
  // one it replaces, as when a buffer doubles its way up to the limit.
  EXPECT_LE(heap.Peak(), (std::size_t{12} << 20) + (std::size_t{1} << 16));  // a block and its growth
  std::fclose(zero);
}

}  // namespace
}  // namespace client_test
