#pragma once
// UTF-8, read and written in one place. Every reader of the launcher takes scalars off bytes with
// `decode_utf8_at`, so that what counts as well-formed (no overlong forms, no surrogates, nothing
// past U+10FFFF, nothing cut short) is decided once. What a reader then does with an ill-formed part
// is its own rule, and each is a function of its own here: refuse the whole text (`is_valid_utf8`),
// or put one U+FFFD in place of each maximal ill-formed part (`utf8_lossy`, `decode_utf8_lossy`).

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace quib::support {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of decoding: the scalar at a place in the bytes and how many bytes it takes.
struct Utf8Step {
    char32_t scalar = kReplacementCharacter;   // U+FFFD when the bytes there are ill-formed
    std::size_t length = 1;                    // at least 1, so a loop always moves on
    bool well_formed = false;
};

// The scalar that begins at byte `at` (< bytes.size()). When the bytes there are ill-formed, the
// step spans the maximal ill-formed part the Unicode Standard describes (a lead byte and the
// continuation bytes that still fit it, or one byte that fits nothing), which is what one U+FFFD
// replaces in lossy decoding.
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at);

// Calls `visit(step, at)` for each step of `bytes` in order, `at` being the byte the step begins at.
// A `visit` that answers a bool stops the walk by answering false.
template <class Visit>
void for_each_utf8_step(std::string_view bytes, Visit&& visit) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = decode_utf8_at(bytes, at);
        if constexpr (std::is_same_v<std::invoke_result_t<Visit&, const Utf8Step&, std::size_t>, bool>) {
            if (!visit(step, at)) return;
        } else {
            visit(step, at);
        }
        at += step.length;
    }
}

// A byte that only continues a character (10xxxxxx): where no character starts.
inline bool is_utf8_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Whether bytes that come piece by piece are well-formed UTF-8 as a whole, without holding them: a
// character may be split between two pieces.
class Utf8Check {
public:
    // The next piece; false once anything so far is ill-formed.
    bool add(std::string_view piece);
    // Whether all the pieces were well-formed, no character left cut short at the end.
    bool finish() const { return well_formed_ && carried_.empty(); }

private:
    std::string carried_;   // the start of a character the last piece ended in
    bool well_formed_ = true;
};

// `bytes` as valid UTF-8: each maximal ill-formed part becomes one U+FFFD, the way the Unicode
// Standard recommends, for text that must be UTF-8 (JSON, the engine's settings file) made from
// bytes that may not be (a file path, a response body).
std::string utf8_lossy(std::string_view bytes);

// The scalars of `bytes`, with the same replacement as `utf8_lossy` (the URL parser reads its input
// this way).
std::u32string decode_utf8_lossy(std::string_view bytes);

// How many scalars `text` holds, an ill-formed part counting as the one U+FFFD that would stand in
// its place. For valid text, the number of characters a user typed.
std::size_t utf8_scalar_count(std::string_view text);

// Appends the UTF-8 bytes of `value` (at most U+10FFFF). A surrogate is written as the three bytes
// its number gives, not refused: the settings reader relies on a lone surrogate from a "\u" escape
// coming out as bytes that no valid key equals.
void append_utf8(std::string& out, char32_t value);

}  // namespace quib::support
