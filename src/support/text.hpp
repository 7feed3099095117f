#pragma once
// Small text rules shared by the readers: UTF-8 validity and trimming of Unicode white space.

#include <string>
#include <string_view>

namespace quib::support {

bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white space (White_Space property) at both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// `text` without the UTF-8 byte-order mark it may begin with (an editor may put one before what a
// user saves).
std::string_view without_byte_order_mark(std::string_view text);

}  // namespace quib::support
