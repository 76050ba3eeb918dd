// File-dialog filters written as "text|pattern|text|pattern||".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ramulo {

struct FileFilter {
  std::string text;                   ///< what the dialog shows, e.g. "lig Files (*.lig)"
  std::vector<std::string> patterns;  ///< e.g. "*.lig"; the form separates them with ';'
};

/// Splits a filter string into its entries, in order. Parsing ends at the
/// "||" terminator or at the end of the text; an entry without a pattern is
/// dropped.
std::vector<FileFilter> ParseFileFilter(std::string_view filter);

}  // namespace ramulo
