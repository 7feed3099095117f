#include "engine/settings_text.hpp"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace quib::engine {
namespace {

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
    if (named && json_string_text(value_text(*named)) == python) return KeepSettings{};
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
