#pragma once
// The desktop entry format (.desktop files) as far as the launcher writes and reads it: string values
// with their escapes, and the Exec key's quoting of arguments. Plain text work, no GTK.

#include <optional>
#include <string>
#include <string_view>

namespace quib::platform {

// A string value as the file stores it: "\", line feed, tab and carriage return escaped, and a
// leading space written "\s" (readers drop white space after the "=").
std::string escape_desktop_string(std::string_view text);

// One argument of an Exec line, before the string-value escapes: in double quotes, with the four
// characters that are special inside them ('"', '`', '$' and '\') escaped by a backslash, and every
// "%" doubled so that nothing in it is read as a field code.
std::string quote_exec_argument(std::string_view argument);

// The value of `key` in the group "Desktop Entry" of the file's `text`, with the string-value escapes
// undone: the first time the key is given there. Nothing when the group or the key is missing.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

}  // namespace quib::platform
