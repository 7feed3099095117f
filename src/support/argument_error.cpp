/*
 * Builds the text of argument errors and, for arguments too long to be parsed whole, finds which
 * one to blame. `arguments_too_long_error` has `largest_member_key` walk the outermost object with
 * the `past_` helpers, which return the offset after what they skip, or npos once the text breaks
 * off. Just the winning key is decoded, and it reaches `argument_error` if
 * `is_nameable_argument_key` accepts it.
 */
#include "support/argument_error.hpp"

#include "support/strict_json.hpp"

namespace quib::support {
namespace {

// A key written with escapes is decoded by the strict reader; one this long cannot be nameable.
constexpr std::size_t kMostDecodedKeyBytes = 1024;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_json_space(text[at])) ++at;
    return at;
}

// Past the string that begins with the quote at `at`, or npos when it does not end.
std::size_t past_string(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            // Steps over the escaped character, so `\"` does not end the string while the quote
            // after `\\` does.
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// Past the value that begins at `at` (nothing of it judged but where it ends), or npos.
std::size_t past_value(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::string_view::npos;
    if (text[at] == '"') return past_string(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::size_t depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                // Strings are skipped whole, so a bracket inside one does not change the depth.
                at = past_string(text, at);
                if (at == std::string_view::npos) return at;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            // The value opens with a bracket, so the depth is at least 1 here and cannot wrap
            // below zero.
            if ((c == '}' || c == ']') && --depth == 0) return at + 1;
            ++at;
        }
        return std::string_view::npos;
    }
    // A number or bare word ends at the delimiter after it. An empty value, as in `{"a":,`, gives
    // npos, and so does one that runs to the end of the text.
    const std::size_t end = text.find_first_of(",}] \t\r\n", at);
    return end == at ? std::string_view::npos : end;
}

std::optional<std::string> decoded_key(std::string_view token) {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    if (token.size() > kMostDecodedKeyBytes) return std::nullopt;
    auto key = parse_strict_json(token);
    if (!key || !key->is_string()) return std::nullopt;
    return std::move(key->text);
}

}  // namespace

// `key` goes in as given, so a key sent by the page must pass `is_nameable_argument_key` first.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "The argument ";
    text += key;
    text += " of ";
    text += command;
    text += " is not valid: ";
    text += reason;
    text += ".";
    return text;
}

bool is_nameable_argument_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return false;
    }
    return true;
}

std::optional<std::string> largest_member_key(std::string_view text) {
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}') return std::nullopt;
    std::string_view largest;
    std::size_t largest_size = 0;
    while (true) {
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        const std::size_t key_begin = at;
        at = past_string(text, at);
        if (at == std::string_view::npos) return std::nullopt;
        const std::string_view key = text.substr(key_begin, at - key_begin);
        at = skip_space(text, at);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        const std::size_t value_begin = skip_space(text, at + 1);
        at = past_value(text, value_begin);
        if (at == std::string_view::npos) return std::nullopt;
        // In `{"a":"xyz","bc":12}` the first member counts 3 + 5 = 8 bytes, quotes included, and
        // the second 4 + 2 = 6, so `a` stays. The strict comparison keeps the earlier of two
        // equals.
        if (const std::size_t size = key.size() + (at - value_begin); size > largest_size) {
            largest = key;
            largest_size = size;
        }
        at = skip_space(text, at);
        if (at < text.size() && text[at] == ',') {
            at = skip_space(text, at + 1);
            continue;
        }
        // The object has to close before a key is given, so a text cut short names none.
        if (at < text.size() && text[at] == '}') return decoded_key(largest);
        return std::nullopt;
    }
}

std::string arguments_too_long_error(std::string_view command, std::string_view text) {
    const auto key = largest_member_key(text);
    if (key && is_nameable_argument_key(*key)) return argument_error(*key, command, "it is too long");
    return "The arguments of " + std::string(command) + " are too long.";
}

}  // namespace quib::support
