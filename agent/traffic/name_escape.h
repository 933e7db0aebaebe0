#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// File and user names come from other users and reach a terminal: every
// character that could drive it, and every unit that is no character at all,
// is written as printable ASCII, as `ls -b` does.
//
//   \xHH    C0 controls and DEL; U+DC80..U+DCFF, by which the Linux backend
//           carries a byte HH of a name that is not UTF-8
//   \uHHHH  C1 controls, other lone surrogates, and each unit of a format
//           character (such as U+202E, right-to-left override, or U+200B,
//           zero width space) or of U+2028 and U+2029, the line and
//           paragraph separators
//   \\      a backslash that would otherwise start one of the above
//
// Any other backslash stands for itself, so Windows paths read as they are.

// Appends name to out, escaped.
void AppendEscapedName(std::u16string_view name, std::u16string& out);

// The longest prefix of escaped text, at most budget units long, that cuts
// neither an escape nor a surrogate pair.
size_t WholeEscapePrefix(std::u16string_view escaped, size_t budget);
