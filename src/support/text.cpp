#include "support/text.hpp"

#include "support/utf8.hpp"

namespace quib::support {

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step step = decode_utf8_at(text, begin);
        if (!step.well_formed || !is_unicode_space(step.scalar)) break;
        begin += step.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // step back to the start of the previous code point
        std::size_t start = end - 1;
        while (start > begin && is_utf8_continuation_byte(text[start])) --start;
        const Utf8Step step = decode_utf8_at(text, start);
        if (!step.well_formed || start + step.length != end || !is_unicode_space(step.scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

bool has_control_character(std::string_view text) {
    // Read in the lossy decoder's steps: an ASCII byte is always a step of its own, and C2 80 to
    // C2 9F is always a whole character, so this finds exactly those bytes wherever they stand.
    bool found = false;
    for_each_utf8_step(text, [&](const Utf8Step& step, std::size_t) {
        const char32_t c = step.scalar;
        found = step.well_formed && (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F));
        return !found;
    });
    return found;
}

}  // namespace quib::support
