#include "support/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::support {
namespace {

// The ways one character of a secret may be written.
enum class Spelling : std::uint8_t { as_is, percent, json_u, json_short };
constexpr std::array kSpellings{Spelling::as_is, Spelling::percent, Spelling::json_u, Spelling::json_short};

// One character of a secret: its bytes, and its scalar when they are well-formed UTF-8 (a byte that
// is not stands alone, and is only ever written as it is or percent-encoded).
struct Unit {
    std::string_view bytes;
    char32_t scalar = 0;
    bool well_formed = false;
};

Unit unit_at(std::string_view secret, std::size_t at) {
    const auto step = decode_utf8_at(secret, at);
    if (!step.well_formed) return {secret.substr(at, 1), 0, false};
    return {secret.substr(at, step.length), step.scalar, true};
}

// The letter of a character's short JSON escape, or 0 when it has none.
char short_escape(char32_t c) {
    switch (c) {
        case U'"': return '"';
        case U'\\': return '\\';
        case U'/': return '/';
        case U'\b': return 'b';
        case U'\f': return 'f';
        case U'\n': return 'n';
        case U'\r': return 'r';
        case U'\t': return 't';
        default: return 0;
    }
}

// How many bytes a spelling of the unit takes; 0 when the unit cannot be written that way.
std::size_t spelling_length(const Unit& unit, Spelling spelling) {
    switch (spelling) {
        case Spelling::as_is: return unit.bytes.size();
        case Spelling::percent: return 3 * unit.bytes.size();
        case Spelling::json_u: return !unit.well_formed ? 0 : unit.scalar > 0xFFFF ? 12 : 6;
        case Spelling::json_short: return unit.well_formed && short_escape(unit.scalar) != 0 ? 2 : 0;
    }
    return 0;
}

bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The byte a spelling has at `offset`, and whether it may come in either case.
struct Expected {
    char byte;
    bool either_case;
};

constexpr std::string_view kHex = "0123456789abcdef";

Expected expected_at(const Unit& unit, Spelling spelling, std::size_t offset) {
    switch (spelling) {
        case Spelling::as_is: {
            const char c = unit.bytes[offset];
            return {c, is_hex_letter(c)};
        }
        case Spelling::percent: {
            const auto byte = static_cast<unsigned char>(unit.bytes[offset / 3]);
            if (offset % 3 == 0) return {'%', false};
            return {kHex[offset % 3 == 1 ? byte >> 4 : byte & 0xF], true};
        }
        case Spelling::json_u: {
            const std::size_t place = offset % 6;
            if (place == 0) return {'\\', false};
            if (place == 1) return {'u', false};
            char32_t code_unit = unit.scalar;
            if (unit.scalar > 0xFFFF) {
                const char32_t above = unit.scalar - 0x10000;
                code_unit = offset < 6 ? 0xD800 + (above >> 10) : 0xDC00 + (above & 0x3FF);
            }
            return {kHex[(code_unit >> (4 * (5 - place))) & 0xF], true};
        }
        case Spelling::json_short: return offset == 0 ? Expected{'\\', false} : Expected{short_escape(unit.scalar), false};
    }
    return {0, false};
}

bool fits(Expected expected, char c) {
    return c == expected.byte || (expected.either_case && ascii_lower(c) == ascii_lower(expected.byte));
}

// One way of reading the text as the secret, so far: at the unit that begins at `unit_start`, in a
// spelling, `offset` bytes of it matched.
struct Reading {
    std::size_t unit_start = 0;
    Spelling spelling = Spelling::as_is;
    std::size_t offset = 0;

    bool operator==(const Reading&) const = default;
};

void keep(std::vector<Reading>& readings, Reading reading) {
    if (std::ranges::find(readings, reading) == readings.end()) readings.push_back(reading);
}

void begin_unit(std::vector<Reading>& readings, std::string_view secret, std::size_t unit_start) {
    const Unit unit = unit_at(secret, unit_start);
    for (const auto spelling : kSpellings) {
        if (spelling_length(unit, spelling) > 0) keep(readings, {unit_start, spelling, 0});
    }
}

// The end of the longest stretch of `text` from `at` that spells `secret`; `at` when none does. Every
// reading is followed at once, byte by byte, so a secret holding "%" or "\" (which may stand for
// themselves or begin an escape) costs no backtracking. `live` and `next` are room to work in.
std::size_t longest_spelling(std::string_view secret, std::string_view text, std::size_t at, std::vector<Reading>& live,
                             std::vector<Reading>& next) {
    std::size_t longest = at;
    live.clear();
    begin_unit(live, secret, 0);
    for (std::size_t here = at; here < text.size() && !live.empty(); ++here) {
        next.clear();
        for (const Reading& reading : live) {
            const Unit unit = unit_at(secret, reading.unit_start);
            if (!fits(expected_at(unit, reading.spelling, reading.offset), text[here])) continue;
            if (reading.offset + 1 < spelling_length(unit, reading.spelling)) {
                keep(next, {reading.unit_start, reading.spelling, reading.offset + 1});
                continue;
            }
            const std::size_t following = reading.unit_start + unit.bytes.size();
            if (following == secret.size()) {
                longest = here + 1;
            } else {
                begin_unit(next, secret, following);
            }
        }
        live.swap(next);
    }
    return longest;
}

}  // namespace

void SecretMask::add(std::string_view secret) {
    const auto trimmed = is_valid_utf8(secret) ? trim_unicode_space(secret) : secret;
    if (trimmed.empty()) return;
    for (const auto form : {secret, trimmed}) {
        if (std::ranges::find(secrets_, form) == secrets_.end()) secrets_.emplace_back(form);
    }
}

std::size_t SecretMask::longest_from(std::string_view text, std::size_t at) const {
    // Room for the readings, kept from one call to the next on this thread.
    thread_local std::vector<Reading> live;
    thread_local std::vector<Reading> next;
    std::size_t end = at;
    for (const auto& secret : secrets_) end = std::max(end, longest_spelling(secret, text, at, live, next));
    return end;
}

std::string SecretMask::hide(std::string_view text) const {
    if (secrets_.empty()) return std::string(text);
    // The bytes a spelling of a secret can begin with; every other byte is passed over at once.
    std::array<bool, 256> begins{};
    for (const auto& secret : secrets_) {
        const Unit first = unit_at(secret, 0);
        for (const auto spelling : kSpellings) {
            if (spelling_length(first, spelling) == 0) continue;
            const Expected expected = expected_at(first, spelling, 0);
            begins[static_cast<unsigned char>(expected.byte)] = true;
            if (expected.either_case) {
                begins[static_cast<unsigned char>(ascii_lower(expected.byte))] = true;
                if (expected.byte >= 'a' && expected.byte <= 'z') begins[static_cast<unsigned char>(expected.byte - 'a' + 'A')] = true;
            }
        }
    }
    const auto may_begin = [&](std::size_t at) { return begins[static_cast<unsigned char>(text[at])]; };

    std::string shown;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = may_begin(at) ? longest_from(text, at) : at;
        if (end == at) {
            ++at;
            continue;
        }
        // A spelling that begins inside this one and goes on past it is hidden with it, so no tail
        // of a secret is left showing.
        for (std::size_t inside = at + 1; inside < end; ++inside) {
            if (may_begin(inside)) end = std::max(end, longest_from(text, inside));
        }
        if (shown.empty()) shown.reserve(text.size());
        shown.append(text.substr(copied, at - copied));
        shown += stand_in_;
        at = copied = end;
    }
    if (copied == 0) return std::string(text);
    shown.append(text.substr(copied));
    return shown;
}

}  // namespace quib::support
