/*
 * Parses a filter string by taking text and pattern fields alternately off its front and splitting
 * each pattern field at ';'.
 */
#include "app/file_filter.h"

namespace ramulo {

namespace {

std::string_view NextField(std::string_view* rest) {
  const std::size_t bar = rest->find('|');
  // Without another bar the position is npos, and substr then returns the whole remainder.
  const std::string_view field = rest->substr(0, bar);
  *rest = bar == std::string_view::npos ? std::string_view() : rest->substr(bar + 1);
  return field;
}

}  // namespace

std::vector<FileFilter> ParseFileFilter(std::string_view filter) {
  std::vector<FileFilter> entries;
  std::string_view rest = filter;
  while (!rest.empty()) {
    const std::string_view text = NextField(&rest);
    if (text.empty()) break;  // the terminator
    std::string_view patterns = NextField(&rest);
    FileFilter entry{std::string(text), {}};
    while (!patterns.empty()) {
      const std::size_t semi = patterns.find(';');
      const std::string_view p = patterns.substr(0, semi);
      // Empty pieces are skipped, so "*.a;;*.b" yields two patterns.
      if (!p.empty()) entry.patterns.emplace_back(p);
      patterns = semi == std::string_view::npos ? std::string_view() : patterns.substr(semi + 1);
    }
    if (!entry.patterns.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace ramulo
