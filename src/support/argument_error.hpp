#pragma once
// The words of an argument error, for the argument readers and for the bridge, which refuses a call
// whose arguments are too long before anything reads them. An argument error names the argument and
// the command and says in the launcher's own words what was wrong; it never repeats what the page
// sent: a token or key pasted by the user must not come back in a toast. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quib::support {

// "The argument {key} of {command} is not valid: {reason}." `reason` is the launcher's own phrase.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

// Whether a member's key, as the page wrote it, may be named in an argument error: it looks like
// one of the launcher's argument names (1 to 64 of "A"-"Z", "a"-"z", "0"-"9" and "_"). Anything else
// could be any text at all.
bool is_nameable_argument_key(std::string_view key);

// The key of the member of the outermost object of `text` (JSON) that takes the most bytes, its key
// and its value as written, the first of them when two take as many. Found by a scan that keeps and
// decodes nothing but that key, so it costs one pass over a text too large to read. None when `text`
// is not an object as far as the scan can tell, or has no member.
std::optional<std::string> largest_member_key(std::string_view text);

// The refusal of a call whose arguments, `text`, are longer than the launcher reads: it names the
// largest argument, "The argument {key} of {command} is not valid: it is too long.", or, when that
// argument cannot be named, "The arguments of {command} are too long."
std::string arguments_too_long_error(std::string_view command, std::string_view text);

}  // namespace quib::support
