/*
 * Copies text character by character into a quotation of limited length, replacing what must not
 * be shown.
 */
#include "support/quoted_text.hpp"

#include <algorithm>

#include "support/utf8.hpp"

namespace quib::support {

bool is_unquotable(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool direction = c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return control || direction;
}

std::string quote_safely(std::string_view text) {
    std::string out;
    // Four bytes is the longest UTF-8 character and three the ellipsis, so a cut quotation needs
    // at most 803.
    out.reserve(std::min(text.size(), kMostQuotedCharacters * 4) + 3);
    std::size_t characters = 0;
    for_each_utf8_step(text, [&](const Utf8Step& step, std::size_t at) {
        // Exactly 200 characters end without an ellipsis; the step for a 201st writes it and
        // stops.
        if (characters == kMostQuotedCharacters) {
            append_utf8(out, U'\u2026');
            return false;
        }
        ++characters;
        if (!step.well_formed || is_unquotable(step.scalar)) {
            append_utf8(out, kReplacementCharacter);
        } else {
            out.append(text.substr(at, step.length));
        }
        return true;
    });
    return out;
}

}  // namespace quib::support
