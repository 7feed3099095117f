/*
 * Turns JSON text or an already parsed value into a Settings record, and such a record back into
 * JSON. parse_settings only puts the strict parse in front of read_settings, so both ways in meet
 * the same checks. Reading stops at the first refusal, and the caller gets that reason instead of
 * a half-filled record. The reader and settings_json spell out the same six keys separately, so a
 * renamed key must change in both.
 */
#include "core/settings_record.hpp"

namespace quib::core {

using support::JsonValue;

support::Read<SeenMap> read_string_map(const JsonValue& value) {
    if (!value.is_object()) return support::wrong_type("a map", value);
    SeenMap map;
    for (const auto& member : value.members) {
        auto version = support::read_string(member.value);
        // The entry's key is an app id the page sent; the reason does not repeat it.
        if (!version) return support::in_member("an entry", version.error());
        map[member.key] = std::move(*version);   // a repeated id keeps its last value
    }
    return map;
}

support::Read<Settings> read_settings(const JsonValue& value) {
    if (!value.is_object()) return support::wrong_type("struct Settings", value);
    // The order of this list fixes the indexes used below: "seen" is fifth, so it is read as m[4].
    // A key put in the middle shifts those after it.
    auto members = support::record_members(
        value, {"autostart", "quibOnPath", "manualBase", "openInBrowser", "seen", "dismissedUpdate"});
    if (!members) return support::refuse(members.error());
    const auto& m = *members;

    Settings settings;
    // A null pointer means the key was absent, so `out` keeps the default from Settings. The
    // result is inverted from the usual sense: nullopt means carry on, a value is the refusal to
    // return.
    const auto flag = [](const JsonValue* v, std::string_view key, bool& out) -> std::optional<support::Refusal> {
        if (!v) return std::nullopt;
        auto read = support::read_bool(*v);
        if (!read) return support::in_member(key, read.error());
        out = *read;
        return std::nullopt;
    };
    const auto text = [](const JsonValue* v, std::string_view key,
                         std::optional<std::string>& out) -> std::optional<support::Refusal> {
        if (!v) return std::nullopt;
        auto read = support::read_opt_string(*v);
        if (!read) return support::in_member(key, read.error());
        out = std::move(*read);
        return std::nullopt;
    };
    if (auto r = flag(m[0], "autostart", settings.autostart)) return std::move(*r);
    if (auto r = flag(m[1], "quibOnPath", settings.quibOnPath)) return std::move(*r);
    if (auto r = text(m[2], "manualBase", settings.manualBase)) return std::move(*r);
    if (auto r = flag(m[3], "openInBrowser", settings.openInBrowser)) return std::move(*r);
    // A missing key and an explicit null both leave `seen` without a map, while {} gives a map
    // with no entries. settings_json keeps the two apart, as null and {}.
    if (m[4] && !m[4]->is_null()) {
        auto seen = read_string_map(*m[4]);
        if (!seen) return support::in_member("seen", seen.error());
        settings.seen = std::move(*seen);
    }
    if (auto r = text(m[5], "dismissedUpdate", settings.dismissedUpdate)) return std::move(*r);
    return settings;
}

support::Read<Settings> parse_settings(std::string_view text) {
    auto parsed = support::parse_strict_json(text);
    if (!parsed) return support::refuse(parsed.error());
    return read_settings(*parsed);
}

nlohmann::ordered_json settings_json(const Settings& settings) {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // written keys.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["autostart"] = settings.autostart;
    out["quibOnPath"] = settings.quibOnPath;
    out["manualBase"] = text_or_null(settings.manualBase);
    out["openInBrowser"] = settings.openInBrowser;
    if (settings.seen) {
        nlohmann::ordered_json seen = nlohmann::ordered_json::object();
        for (const auto& [id, version] : *settings.seen) seen[id] = version;
        out["seen"] = std::move(seen);
    } else {
        out["seen"] = nullptr;
    }
    out["dismissedUpdate"] = text_or_null(settings.dismissedUpdate);
    return out;
}

}  // namespace quib::core
