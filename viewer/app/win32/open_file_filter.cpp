#include "open_file_filter.h"

#include <algorithm>

std::string ToCommonDialogFilter(const std::string& filter) {
  std::string out = filter;
  std::replace(out.begin(), out.end(), '|', '\0');
  // The list ends at the first empty entry; c_str() adds one NUL, so the
  // stored string must end with at least one.
  if (out.empty() || out.back() != '\0') out.push_back('\0');
  return out;
}
