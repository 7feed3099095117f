#include "support/utf8.hpp"

namespace quib::support {
namespace {

struct LeadRule {
    std::size_t length = 0;   // 0: the byte begins no sequence at all
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

// The table of well-formed byte sequences: a lead byte gives the length, and the range of the second
// byte is narrowed where a wider one would give an overlong form (E0, F0), a surrogate (ED) or a
// value past U+10FFFF (F4). C0, C1 and F5 to FF begin nothing.
LeadRule lead_rule(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    const LeadRule rule = lead_rule(lead);
    if (rule.length == 0) return {};

    // The lead byte's own bits, then six from each continuation byte.
    char32_t value = lead & (0x7Fu >> rule.length);
    std::size_t good = 1;   // bytes of the sequence that are well formed so far
    while (good < rule.length && at + good < bytes.size()) {
        const unsigned char b = byte(at + good);
        const bool fits = good == 1 ? (b >= rule.second_low && b <= rule.second_high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
        value = (value << 6) | (b & 0x3Fu);
        ++good;
    }
    if (good != rule.length) return {kReplacementCharacter, good, false};
    return {value, good, true};
}

bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    for_each_utf8_step(text, [&](const Utf8Step& step, std::size_t) {
        valid = step.well_formed;
        return valid;
    });
    return valid;
}

bool Utf8Check::add(std::string_view piece) {
    if (!well_formed_) return false;
    std::string joined;
    std::string_view bytes = piece;
    if (!carried_.empty()) {
        joined = std::move(carried_);
        joined.append(piece);
        bytes = joined;
        carried_.clear();
    }
    // A character the piece ends in before its last byte waits for the next piece.
    std::size_t lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 4 && is_utf8_continuation_byte(bytes[lead - 1])) --lead;
    if (lead > 0) {
        --lead;
        const auto first = static_cast<unsigned char>(bytes[lead]);
        const std::size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 && first <= 0xEF ? 3
                                   : first >= 0xC2 && first <= 0xDF ? 2 : 1;
        if (bytes.size() - lead < length) {
            carried_ = std::string(bytes.substr(lead));
            bytes = bytes.substr(0, lead);
        }
    }
    well_formed_ = is_valid_utf8(bytes);
    return well_formed_;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_utf8_step(bytes, [&](const Utf8Step& step, std::size_t at) {
        if (step.well_formed) out.append(bytes.substr(at, step.length));
        else append_utf8(out, kReplacementCharacter);
    });
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for_each_utf8_step(bytes, [&](const Utf8Step& step, std::size_t) { out += step.scalar; });
    return out;
}

std::size_t utf8_scalar_count(std::string_view text) {
    std::size_t count = 0;
    for_each_utf8_step(text, [&](const Utf8Step&, std::size_t) { ++count; });
    return count;
}

void append_utf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

}  // namespace quib::support
