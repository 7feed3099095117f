#include "engine/settings_text.hpp"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/strict_json.hpp"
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

// The unescaped text of `value` when it is exactly one JSON string.
std::optional<std::string> string_text(std::string_view value) {
    Cursor cursor(value);
    std::string text;
    if (!cursor.string(&text) || !cursor.ended()) return std::nullopt;
    return text;
}

// Whether the rewrite through the strict reader would give back every value as Python reads it:
// an integer beyond 64 bits is held only as the nearest float, so written anew it would change.
// (The strict reader has already refused deeper nesting and numbers past the float range.)
bool held_exactly(const support::JsonValue& value) {
    switch (value.kind) {
        case support::JsonValue::Kind::number:
            return value.text.find_first_of(".eE") != std::string::npos;
        case support::JsonValue::Kind::array:
            for (const auto& item : value.items) {
                if (!held_exactly(item)) return false;
            }
            return true;
        case support::JsonValue::Kind::object:
            for (const auto& member : value.members) {
                if (!held_exactly(member.value)) return false;
            }
            return true;
        default: return true;
    }
}

constexpr std::string_view kPythonKey = "python";

// The file's "python" set in its own text: the value's text replaced, or the member written before
// the first one in the file's own spacing. No other byte of the file changes.
SettingsChange edit_in_place(std::string_view text, const ScannedObject& object, std::string_view python) {
    const ScannedMember* named = nullptr;
    std::size_t times_named = 0;
    for (const auto& member : object.members) {
        if (member.key == kPythonKey) {
            named = &member;
            ++times_named;
        }
    }
    const auto value_text = [&](const ScannedMember& member) {
        return text.substr(member.value_begin, member.value_end - member.value_begin);
    };
    // Python keeps the last of a key given twice: when that one already agrees, the engine reads the
    // interpreter and there is nothing to change.
    if (named && string_text(value_text(*named)) == python) return KeepSettings{};
    if (times_named > 1) {
        return LeaveSettings{"The launcher left settings.json as it was: it could not tell where its python member is."};
    }

    const std::string value = nlohmann::json(std::string(python)).dump();
    std::string out;
    out.reserve(text.size() + value.size() + 16);
    if (named) {
        out += text.substr(0, named->value_begin);
        out += value;
        out += text.substr(named->value_end);
        return WriteSettings{std::move(out)};
    }

    const std::size_t inside = object.open + 1;
    out += text.substr(0, inside);
    if (object.members.empty()) {
        out += "\"python\": " + value;
        out += text.substr(inside);
        return WriteSettings{std::move(out)};
    }
    // The first member's own spacing: what stands between the brace and its key (a line break and
    // indentation in a pretty file), and between its key and its value (": " or ":").
    const auto& first = object.members.front();
    const auto lead = text.substr(inside, first.key_begin - inside);
    const auto colon = text.substr(first.key_end, first.value_begin - first.key_end);
    out += lead;
    out += "\"python\"";
    out += colon;
    out += value;
    if (lead.find('\n') != std::string_view::npos) {
        out += ',';
        out += lead;
    } else {
        out += colon == ":" ? "," : ", ";
    }
    out += text.substr(first.key_begin);
    return WriteSettings{std::move(out)};
}

}  // namespace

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

SettingsChange settings_change(std::string_view text, std::string_view python) {
    const auto python_alone = [&] {
        nlohmann::json settings = nlohmann::json::object();
        settings[std::string(kPythonKey)] = std::string(python);
        return WriteSettings{support::pretty_json(settings)};
    };
    if (!support::is_valid_utf8(text)) return python_alone();

    const auto strict = support::parse_strict_json(text);
    if (strict) {
        if (!strict->is_object()) return python_alone();
        if (held_exactly(*strict)) {
            if (auto settings = support::plain_json(*strict)) {
                if (const auto found = settings->find(kPythonKey); found != settings->end() && found->is_string() &&
                                                                    found->get_ref<const std::string&>() == python) {
                    return KeepSettings{};
                }
                (*settings)[std::string(kPythonKey)] = std::string(python);
                return WriteSettings{support::pretty_json(*settings)};
            }
        }
    }

    // Beyond what the strict reader holds, or not JSON at all: the lenient rule tells them apart.
    const auto scanned = scan_top_object(text);
    if (scanned) return edit_in_place(text, *scanned, python);
    // Every text the strict reader takes the lenient rule takes too; should they ever disagree about
    // an object, the file may still hold the engine's members, so it is left for someone to look at.
    if (strict) return LeaveSettings{"The launcher left settings.json as it was: it could not read it as one JSON object."};
    return python_alone();
}

}  // namespace quib::engine
