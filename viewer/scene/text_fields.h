// Words and numbers of the viewer's text files, read the same way whatever
// the process locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ramulo::detail {

/// White space as the C locale has it.
bool IsBlank(char c);
/// The first `most` words of line, split at white space. The readers need
/// only the first few; the rest of a line costs nothing however many words
/// it holds.
std::vector<std::string_view> SplitWords(std::string_view line, std::size_t most);
/// The first word of line, empty when it holds none.
std::string_view FirstWord(std::string_view line);
/// Parses a whole word as a decimal integer with optional sign.
bool ParseInt(std::string_view word, int* value);
/// Parses a whole word as a decimal real number with optional sign and
/// exponent; "inf", "nan" and hexadecimal forms are no numbers.
bool ParseFloat(std::string_view word, float* value);

}  // namespace ramulo::detail
