// The open-file dialog's filter in the common dialog's form.
#pragma once

#include <string>
#include <string_view>

namespace ramulo::win32 {

/// The NUL-separated list of OPENFILENAME::lpstrFilter for a filter in the
/// "text|pattern||" form: text and patterns (joined by ';') of each entry,
/// each followed by a NUL, and one more NUL that ends the list.
/// "lig Files (*.lig)|*.lig||" becomes "lig Files (*.lig)\0*.lig\0\0".
std::string ToCommonDialogFilter(std::string_view filter);

}  // namespace ramulo::win32
