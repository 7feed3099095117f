#pragma once
// Small text rules shared by the readers: UTF-8 validity and trimming of Unicode white space.

#include <string>
#include <string_view>

namespace quib::support {

bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white space (White_Space property) at both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Whether JSON text nests arrays and objects deeper than `limit`, counted outside strings. Values
// nested that deep are refused before parsing: the recursive copy and writer that pass a value on
// would overflow the stack.
bool json_nested_deeper_than(std::string_view text, int limit);

}  // namespace quib::support
