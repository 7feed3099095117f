#include "engine/python_json.hpp"

#include <cstdint>

#include "support/utf16.hpp"
#include "support/utf8.hpp"

namespace quib::engine {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text that reads one token at a time; every read either moves past the token
// and answers true, or answers false (the text is not JSON there).
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    std::size_t at = 0;

    bool ended() const { return at >= text_.size(); }
    bool sees(char c) const { return at < text_.size() && text_[at] == c; }
    void skip_space() {
        while (at < text_.size() && is_space(text_[at])) ++at;
    }

    // A string from its opening quote; its unescaped text is appended to `out` when one is given.
    // An unpaired surrogate comes out as its own three bytes, which no key of plain text equals.
    bool string(std::string* out) {
        if (!sees('"')) return false;
        ++at;
        while (at < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return false;
            ++at;
            if (c != '\\') {
                if (out) *out += static_cast<char>(c);
                continue;
            }
            if (ended()) return false;
            const char escape = text_[at++];
            char plain = 0;
            switch (escape) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return false;
                    char32_t cp = *unit;
                    if (support::is_lead_surrogate(cp) && text_.substr(at, 2) == "\\u") {
                        const auto before_low = at;
                        at += 2;
                        const auto low = hex4();
                        if (low && support::is_trail_surrogate(*low)) {
                            cp = support::join_surrogates(cp, *low);
                        } else {
                            at = before_low;   // read again as an escape of its own
                        }
                    }
                    if (out) support::append_utf8(*out, cp);
                    continue;
                }
                default: return false;
            }
            if (out) *out += plain;
        }
        return false;
    }

    // A number by the JSON grammar, of any length: Python reads every one of them.
    bool number() {
        if (sees('-')) ++at;
        if (sees('0')) {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (sees('.')) {
            ++at;
            if (!digits()) return false;
        }
        if (sees('e') || sees('E')) {
            ++at;
            if (sees('+') || sees('-')) ++at;
            if (!digits()) return false;
        }
        return true;
    }

    // A value that holds no other: a string, a number, a literal.
    bool scalar() {
        if (ended()) return false;
        switch (text_[at]) {
            case '"': return string(nullptr);
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            case 'N': return word("NaN");
            case 'I': return word("Infinity");
            case '-': return word("-Infinity") || number();
            default: return number();
        }
    }

private:
    bool word(std::string_view w) {
        if (text_.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }

    bool digits() {
        const auto start = at;
        while (at < text_.size() && is_digit(text_[at])) ++at;
        return at > start;
    }

    std::optional<std::uint32_t> hex4() {
        if (text_.size() - at < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at + i];
            value <<= 4;
            if (is_digit(c)) value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        at += 4;
        return value;
    }

    std::string_view text_;
};

}  // namespace

std::optional<std::string> json_string_text(std::string_view value) {
    Cursor cursor(value);
    std::string text;
    if (!cursor.string(&text) || !cursor.ended()) return std::nullopt;
    return text;
}

std::expected<ScannedObject, ScanFault> scan_top_object(std::string_view text) {
    Cursor cursor(text);
    ScannedObject found;
    std::vector<char> open;   // the brace or bracket of every container not yet closed, outermost first
    cursor.skip_space();
    const bool root_is_object = cursor.sees('{');
    found.open = cursor.at;
    const auto in_top_object = [&] { return root_is_object && open.size() == 1; };
    // A member's key and its colon; the cursor stands before the key.
    const auto key = [&] {
        cursor.skip_space();
        const auto begin = cursor.at;
        std::string name;
        const bool top = in_top_object();
        if (!cursor.string(top ? &name : nullptr)) return false;
        if (top) found.members.push_back(ScannedMember{std::move(name), begin, cursor.at, 0, 0});
        cursor.skip_space();
        if (!cursor.sees(':')) return false;
        ++cursor.at;
        return true;
    };

    for (;;) {
        // A value begins here.
        cursor.skip_space();
        if (in_top_object()) found.members.back().value_begin = cursor.at;
        if (cursor.sees('{') || cursor.sees('[')) {
            const char opener = text[cursor.at];
            open.push_back(opener);
            ++cursor.at;
            cursor.skip_space();
            const char closer = opener == '{' ? '}' : ']';
            if (!cursor.sees(closer)) {
                if (opener == '{' && !key()) return std::unexpected(ScanFault::not_json);
                continue;   // on to the container's first value
            }
            ++cursor.at;
            open.pop_back();
        } else if (!cursor.scalar()) {
            return std::unexpected(ScanFault::not_json);
        }

        // A value has ended: close every container that ends with it, then go on to the next value.
        for (;;) {
            if (open.empty()) {
                cursor.skip_space();
                if (!cursor.ended()) return std::unexpected(ScanFault::not_json);
                if (!root_is_object) return std::unexpected(ScanFault::not_object);
                return found;
            }
            if (in_top_object()) found.members.back().value_end = cursor.at;
            cursor.skip_space();
            if (cursor.sees(',')) {
                ++cursor.at;
                if (open.back() == '{' && !key()) return std::unexpected(ScanFault::not_json);
                break;
            }
            if (!cursor.sees(open.back() == '{' ? '}' : ']')) return std::unexpected(ScanFault::not_json);
            ++cursor.at;
            open.pop_back();
        }
    }
}

}  // namespace quib::engine
