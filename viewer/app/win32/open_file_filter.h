// The open-file dialog's filter in the two spellings: the framework's
// "text|pattern||" and the common dialog's NUL-separated list.
#pragma once

#include <string>

/// Replaces every '|' by a NUL and makes sure the list ends with two NULs
/// (the second past the string's own end in c_str()). "lig Files (*.lig)|*.lig||"
/// becomes "lig Files (*.lig)\0*.lig\0\0".
std::string ToCommonDialogFilter(const std::string& filter);
