#pragma once
// Small text rules shared by the readers: trimming of Unicode white space and control characters.
// The text is read as UTF-8 through support/utf8.hpp.

#include <string>
#include <string_view>

namespace quib::support {

// Whether `c` is Unicode white space (the White_Space property).
bool is_unicode_space(char32_t c);

// `text` without the Unicode white space (White_Space property) at both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// `text` without the UTF-8 byte-order mark it may begin with (an editor may put one before what a
// user saves).
std::string_view without_byte_order_mark(std::string_view text);

// Whether `text` holds a control character: C0, DEL, or C1 (U+0080 to U+009F) written as UTF-8.
// Ids and addresses handed on to the engine refuse them: some would be dropped quietly on the way,
// the engine would get the rest as they are. Bytes that are not UTF-8 are no control character.
bool has_control_character(std::string_view text);

}  // namespace quib::support
