/*
 * Walks the bytes once, copying well-formed sequences unchanged and writing one U+FFFD for each
 * part that breaks off, so valid text comes out identical.
 */
#include "support/utf8_lossy.hpp"

namespace quib::support {

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, as in the standard's table of
        // well-formed byte sequences.
        std::size_t length = 0;
        // The second byte's range is narrowed after E0 and F0 to keep out overlong forms, after ED
        // surrogates, and after F4 values past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) { length = 3; low = 0xA0; }
        else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
        else if (lead == 0xED) { length = 3; high = 0x9F; }
        else if (lead >= 0xEE && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) { length = 4; low = 0x90; }
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) { length = 4; high = 0x8F; }
        // Zero means no sequence starts here: a stray continuation byte, C0, C1 or F5 to FF.
        if (length == 0) {
            out.append(replacement);
            ++i;
            continue;
        }
        std::size_t good = 1;   // bytes of the sequence that are well formed so far
        while (good < length && i + good < n) {
            const unsigned char b = at(i + good);
            const bool fits = good == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
            if (!fits) break;
            ++good;
        }
        if (good == length) {
            out.append(bytes.substr(i, length));
        } else {
            out.append(replacement);
        }
        // Skips only the bytes that fitted, so the one that broke the sequence is read again as a
        // lead: E2 82 41 gives one U+FFFD, then "A".
        i += good;
    }
    return out;
}

}  // namespace quib::support
