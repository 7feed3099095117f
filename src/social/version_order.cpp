/*
 * Decides whether one version text is newer than another. split_version calls next_version_part
 * until the text is used up, which gives numbers and lower-case texts; version_is_newer compares
 * the two lists place by place and, when the shared places are equal, lets the extra parts of the
 * longer list decide.
 */
#include "social/version_order.hpp"

#include <charconv>

namespace quib::social {
namespace {

bool is_separator(char c) { return c == '.' || c == '-' || c == '+'; }

// Leading zeros vanish ("07" is 7), and digits that do not fit 64 bits stay a text.
VersionPart convert(std::string_view piece) {
    const bool digits = piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (error == std::errc() && end == piece.data() + piece.size()) return number;
    }
    std::string text(piece);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// -1 when `a` is older than `b`, 1 when newer, 0 when the same.
int compare(const VersionPart& a, const VersionPart& b) {
    // Numbers compare by value, so 10 is newer than 9, which a comparison as text would turn
    // round.
    const auto* na = std::get_if<std::uint64_t>(&a);
    const auto* nb = std::get_if<std::uint64_t>(&b);
    if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    if (na) return 1;    // a number is newer than a text
    if (nb) return -1;
    const auto order = std::get<std::string>(a).compare(std::get<std::string>(b));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool is_zero(const VersionPart& part) {
    const auto* number = std::get_if<std::uint64_t>(&part);
    return number && *number == 0;
}

}  // namespace

// Shortens the caller's view past the part it returns; runs of separators give no empty part, so
// "1..2-RC" yields 1, 2 and "rc".
std::optional<VersionPart> next_version_part(std::string_view& rest) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    auto part = convert(rest.substr(0, end));
    rest.remove_prefix(end);
    return part;
}

std::vector<VersionPart> split_version(std::string_view text) {
    std::vector<VersionPart> parts;
    while (auto part = next_version_part(text)) parts.push_back(std::move(*part));
    return parts;
}

bool version_is_newer(std::string_view installed, std::string_view version) {
    const auto old_parts = split_version(installed);
    const auto new_parts = split_version(version);
    // A text with no parts, such as "" or "--", cannot be ranked, so nothing is reported as newer.
    if (old_parts.empty() || new_parts.empty()) return false;

    const std::size_t common = std::min(old_parts.size(), new_parts.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int order = compare(new_parts[i], old_parts[i]); order != 0) return order > 0;
    }
    // One side has more pieces. Zeros there change nothing ("1.0" is "1.0.0"); the first other piece
    // decides: a number is a later release, a text a pre-release of the shorter one.
    const bool version_longer = new_parts.size() > old_parts.size();
    const auto& longer = version_longer ? new_parts : old_parts;
    for (std::size_t i = common; i < longer.size(); ++i) {
        if (is_zero(longer[i])) continue;
        const bool number = std::holds_alternative<std::uint64_t>(longer[i]);
        // From "1.0", "1.0.1" is newer and "1.0-rc" is not; from "1.0-rc", "1.0" is newer because
        // the installed side holds the extra text.
        return version_longer ? number : !number;
    }
    return false;
}

}  // namespace quib::social
