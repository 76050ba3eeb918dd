/*
 * Cuts text into words without copying and converts single words to numbers. The words are views
 * into the caller's line, so its characters must outlive them.
 */
#include "scene/text_fields.h"

#include <cctype>
#include <charconv>

namespace ramulo::detail {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string_view> SplitWords(std::string_view line, std::size_t most) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < most) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Trailing blanks leave start at the end of the line, so no empty word is added.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view FirstWord(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  const std::size_t start = i;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  return line.substr(start, i - start);
}

namespace {
// from_chars takes a leading '-' but not '+'.
std::string_view DropPlus(std::string_view word) {
  // "+-5" keeps its plus so that from_chars rejects it; without the plus it would pass as -5.
  if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
  return word;
}
}  // namespace

bool ParseInt(std::string_view word, int* value) {
  word = DropPlus(word);
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, *value);
  // "12a" stops at the 'a' and gives false, yet *value is already 12, so it counts only on true.
  return ec == std::errc() && ptr == end && !word.empty();
}

bool ParseFloat(std::string_view word, float* value) {
  word = DropPlus(word);
  // Decimal syntax only, as a stream extraction reads it: no "inf" or "nan".
  const std::string_view digits = !word.empty() && word[0] == '-' ? word.substr(1) : word;
  // The cast keeps isdigit defined for negative chars.
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '.')) return false;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, *value);
  // "0x10" converts as 0 but stops at the x, so the end test rejects it.
  return ec == std::errc() && ptr == end && !word.empty();
}

}  // namespace ramulo::detail
