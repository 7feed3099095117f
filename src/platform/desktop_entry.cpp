/*
 * Converts text to and from the desktop entry format. Writing an Exec value takes two layers,
 * argument quoting and then string escaping, while reading walks the lines of the main group and
 * undoes the string escapes only. A value read from Exec therefore still carries its quotes,
 * backslashes and doubled percent signs.
 */
#include "platform/desktop_entry.hpp"

namespace quib::platform {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string unescape_desktop_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                // Not an escape of the format: the backslash stays what it is.
                out += '\\';
                out += value[i + 1];
        }
        // Skips the second character of the pair, so that in "\\n" the escaped backslash is not
        // followed by a line feed but by a plain n.
        ++i;
    }
    return out;
}

bool is_quoted_special(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

}  // namespace

std::string escape_desktop_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (const char c = text[i]) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only a space in first place needs the escape: " a b" becomes "\sa b".
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (is_quoted_special(c)) quoted += '\\';
        // Adds the first of two percent signs; the line below adds the second, so "50%" becomes
        // "50%%".
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
    bool in_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_blanks(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header ends the search range, and a repeated main header opens it
            // again.
            in_group = line == kGroup;
            continue;
        }
        if (!in_group) continue;
        const auto equals = line.find('=');
        // The whole key must match, so "Name[de]" does not answer for "Name". The first "=" splits
        // the line, so a value may contain more of them.
        if (equals == std::string_view::npos || trim_blanks(line.substr(0, equals)) != key) continue;
        // Trimming comes before unescaping, so a leading space stored as "\s" survives.
        return unescape_desktop_string(trim_blanks(line.substr(equals + 1)));
    }
    return std::nullopt;
}

}  // namespace quib::platform
