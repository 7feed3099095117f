#include "apps/install_progress.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::apps {
namespace {

struct Phase {
    std::string_view name;
    std::string_view prefix;   // the trimmed line begins with it
    double fraction;           // single-precision constants, carried widened as the page has always seen them
};

constexpr std::string_view kDownloading = "Downloading ";

// In the order they are tested; "ready" is matched on its own below.
const std::array<Phase, 4> kPrefixPhases{{
    {"resolving", "Looking up ", static_cast<double>(0.05f)},
    {"downloading", kDownloading, static_cast<double>(0.15f)},
    {"verified", "The download matches the checksum", static_cast<double>(0.8f)},
    {"unpacking", "Unpacking ", static_cast<double>(0.85f)},
}};

bool is_ready(std::string_view trimmed) { return trimmed == "Ready" || trimmed.starts_with("Ready."); }

// The words of `text` (valid UTF-8), split at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_begin = std::string_view::npos;
    support::for_each_utf8_step(text, [&](const support::Utf8Step& step, std::size_t at) {
        const bool space = support::is_unicode_space(step.scalar);
        if (space && word_begin != std::string_view::npos) {
            words.push_back(text.substr(word_begin, at - word_begin));
            word_begin = std::string_view::npos;
        } else if (!space && word_begin == std::string_view::npos) {
            word_begin = at;
        }
    });
    if (word_begin != std::string_view::npos) words.push_back(text.substr(word_begin));
    return words;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number: optional sign, digits, optional point and fraction, optional
// exponent (at least one digit before or after the point). Read as a double; a number too large for
// a double is infinite and one too small is zero, as a reader of decimal text rounds them.
std::optional<double> read_decimal(std::string_view word) {
    std::size_t at = 0;
    bool negative = false;
    if (at < word.size() && (word[at] == '+' || word[at] == '-')) negative = word[at++] == '-';
    const std::size_t mantissa_begin = at;
    std::size_t digits = 0;
    // Where the first significant digit sits: the value lies in [10^(magnitude-1), 10^magnitude).
    long long magnitude = 0;
    long long integer_digits = 0;   // counted from the first significant one
    long long fraction_zeros = 0;   // zeros after the point before the first significant digit
    bool significant = false;
    bool after_point = false;
    for (; at < word.size(); ++at) {
        const char c = word[at];
        if (c == '.' && !after_point) {
            after_point = true;
            continue;
        }
        if (!is_digit(c)) break;
        ++digits;
        if (c != '0') significant = true;
        if (!after_point && significant) ++integer_digits;
        if (after_point && !significant) ++fraction_zeros;
    }
    magnitude = integer_digits > 0 ? integer_digits : -fraction_zeros;
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
        ++at;
        bool exponent_negative = false;
        if (at < word.size() && (word[at] == '+' || word[at] == '-')) exponent_negative = word[at++] == '-';
        const std::size_t exponent_begin = at;
        for (; at < word.size() && is_digit(word[at]); ++at) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (word[at] - '0');
        }
        if (at == exponent_begin) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    if (at != word.size()) return std::nullopt;

    const std::string_view number = word.substr(mantissa_begin);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        value = significant && magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::uint64_t> unit_multiplier(std::string_view word) {
    while (!word.empty() && (word.back() == ',' || word.back() == '.')) word.remove_suffix(1);
    if (word == "KB") return 1'000;
    if (word == "MB") return 1'000'000;
    if (word == "GB") return 1'000'000'000;
    if (word == "byte" || word == "bytes") return 1;
    return std::nullopt;
}

// Toward zero, negative (and not-a-number) to 0, past the top to the largest value.
std::uint64_t saturate(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<std::uint64_t> read_download_bytes(std::string_view trimmed_line) {
    if (trimmed_line.size() < kDownloading.size() || !trimmed_line.starts_with(kDownloading)) return std::nullopt;
    const auto words = words_of(trimmed_line.substr(kDownloading.size()));
    if (words.size() < 2) return std::nullopt;
    const auto number = read_decimal(words[0]);
    const auto multiplier = unit_multiplier(words[1]);
    if (!number || !multiplier) return std::nullopt;
    return saturate(*number * static_cast<double>(*multiplier));
}

std::optional<InstallStep> read_install_step(std::string_view id, std::string_view line) {
    const std::string_view trimmed = support::trim_unicode_space(line);
    const Phase* phase = nullptr;
    for (const auto& candidate : kPrefixPhases) {
        if (trimmed.starts_with(candidate.prefix)) {
            phase = &candidate;
            break;
        }
    }
    static constexpr Phase kReady{"ready", "Ready", 1.0};
    if (!phase && is_ready(trimmed)) phase = &kReady;
    if (!phase) return std::nullopt;
    return InstallStep{read_download_bytes(trimmed), phase->fraction, std::string(id), std::string(trimmed),
                       std::string(phase->name)};
}

nlohmann::ordered_json install_step_json(const InstallStep& step) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["bytes"] = step.bytes ? nlohmann::ordered_json(*step.bytes) : nlohmann::ordered_json(nullptr);
    out["fraction"] = step.fraction;
    out["id"] = step.id;
    out["line"] = step.line;
    out["phase"] = step.phase;
    return out;
}

}  // namespace quib::apps
