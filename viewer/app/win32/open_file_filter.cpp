/*
 * Parses the filter, then rebuilds it with embedded NULs, so only the string's size gives its true
 * length.
 */
#include "app/win32/open_file_filter.h"

#include "app/file_filter.h"

namespace ramulo::win32 {

std::string ToCommonDialogFilter(std::string_view filter) {
  std::string list;
  for (const FileFilter& entry : ParseFileFilter(filter)) {
    list += entry.text;
    list.push_back('\0');
    for (std::size_t i = 0; i < entry.patterns.size(); ++i) {
      if (i > 0) list.push_back(';');
      list += entry.patterns[i];
    }
    list.push_back('\0');
  }
  // With no entries this is the sole character, and c_str supplies the second NUL.
  list.push_back('\0');
  return list;
}

}  // namespace ramulo::win32
