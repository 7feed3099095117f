/*
 * Turns version text into numbers and pre-release identifiers, and ranks two such results. The
 * text is cut at its first "+", then what stands before that at its first "-": "1.0-rc-1+b-2"
 * gives the core "1.0", the pre-release "rc-1" and the build "b-2". The build is checked but not
 * kept, so it cannot affect the order. Pre-release identifiers are stored as text and read as
 * numbers again when two versions are compared.
 */
#include "update/launcher_version.hpp"

#include <algorithm>

namespace quib::update {
namespace {

constexpr std::size_t kLongest = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers count on this to refuse stray dots.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::optional<std::uint64_t> whole_number(std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently. After 1844674407370955161 a
        // digit 5 still fits (it makes UINT64_MAX), while a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool identifiers_valid(std::string_view text) {
    for (auto part : split_dots(text)) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    }
    return true;
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const auto na = whole_number(a);
    const auto nb = whole_number(b);
    // By value, "10" ranks above "9"; as bytes it would rank below.
    if (na && nb) return *na <=> *nb;
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<LauncherVersion> parse_launcher_version(std::string_view text) {
    if (text.empty() || text.size() > kLongest) return std::nullopt;
    const auto plus = text.find('+');
    if (plus != std::string_view::npos && !identifiers_valid(text.substr(plus + 1))) return std::nullopt;
    // Without a "+" the position is npos and substr takes the whole text; the cut at the dash
    // below relies on the same.
    const std::string_view before_build = text.substr(0, plus);
    const auto dash = before_build.find('-');
    const std::string_view core = before_build.substr(0, dash);

    LauncherVersion version;
    for (auto part : split_dots(core)) {
        const auto number = whole_number(part);
        if (!number) return std::nullopt;
        version.numbers.push_back(*number);
    }
    while (!version.numbers.empty() && version.numbers.back() == 0) version.numbers.pop_back();
    if (dash != std::string_view::npos) {
        const std::string_view pre = before_build.substr(dash + 1);
        if (!identifiers_valid(pre)) return std::nullopt;
        for (auto part : split_dots(pre)) version.prerelease.emplace_back(part);
    }
    return version;
}

std::strong_ordering compare_versions(const LauncherVersion& a, const LauncherVersion& b) {
    const std::size_t count = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The lists can differ in length because parsing drops trailing zeros: "1" is {1} and
        // "1.0.1" is {1, 0, 1}, so the shorter one is read as padded with zeros.
        const std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
        const std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y) return x <=> y;
    }
    // A release ranks above its own pre-releases.
    if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
    if (a.prerelease.empty()) return std::strong_ordering::greater;
    if (b.prerelease.empty()) return std::strong_ordering::less;
    const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (auto order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order;
    }
    // Reached only when all shared identifiers are equal: "rc" ranks below "rc.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace quib::update
