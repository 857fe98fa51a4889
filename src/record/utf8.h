// UTF-8 as records, file names and pages need it: checked, cut only between characters, and
// made valid where it is not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace record {

// The length of the well-formed UTF-8 character at `at` (1 to 4), or 0 when the bytes there are
// not one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t Utf8CharLength(std::string_view text, size_t at);

bool IsUtf8(std::string_view text);

// The longest prefix of at most `bytes` bytes that ends on a character boundary.
std::string_view Utf8Prefix(std::string_view text, size_t bytes);

// `text` with each byte that does not belong to a well-formed character replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// `text` from a record as the console may show it: control characters (C0, DEL, C1), the
// bidirectional marks, embeddings, overrides and isolates and bytes that are not UTF-8 written
// visibly as "\x1b", "\u202e", "\xff", so that a record cannot move the cursor, recolour or
// reorder the console, nor end a sentence with a NUL. Printable UTF-8 is kept as it is.
std::string ConsoleText(std::string_view text);

}  // namespace record
