#pragma once
// Outside text as a sentence of the launcher quotes it. An id, an address or a model id that came
// from a page, the engine, the catalogue or a site may be anything at all: megabytes of it, a NUL,
// terminal escape codes, or characters that reverse the direction of the text around them and so
// make the sentence read as something else. Every sentence that repeats such a text repeats it
// through `quote_safely`. Pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace quib::support {

// The most characters of outside text a sentence repeats; a longer one is cut there and "…" follows.
inline constexpr std::size_t kMostQuotedCharacters = 200;

// Whether a character is one no quote shows: a control character (C0, DEL, C1) or one that changes
// the direction of the text around it (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
bool is_unquotable(char32_t c);

// `text` as a sentence quotes it: its first kMostQuotedCharacters characters, followed by "…" when
// there were more; each unquotable character, and each part that is not UTF-8, shown as U+FFFD.
// Always valid UTF-8.
std::string quote_safely(std::string_view text);

}  // namespace quib::support
