#pragma once
// The surrogate pairs of UTF-16, as two readers meet them on the way to UTF-8: the bodies the site
// sends in UTF-16, and the "\u" escapes of JSON text, which spell an astral character as two.

namespace quib::support {

constexpr bool is_lead_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_trail_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The astral scalar a lead and a trail surrogate stand for together.
constexpr char32_t join_surrogates(char32_t lead, char32_t trail) {
    return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
}

}  // namespace quib::support
