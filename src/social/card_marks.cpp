#include "social/card_marks.hpp"

#include "core/args.hpp"
#include "core/launcher.hpp"
#include "social/record_slots.hpp"
#include "social/version_order.hpp"
#include "support/text.hpp"

namespace quib::social {
namespace {

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode_space(text)); }

}  // namespace

support::Read<CardRow> read_card_row(const support::JsonValue& value) {
    auto slots = record_slots(value, {"id", "version", "installed", "updateAvailable"}, 1, "struct CardRow");
    if (!slots) return support::refuse(slots.error());
    const auto& s = *slots;
    CardRow row;
    if (auto r = read_required(s[0], "id", row.id, support::read_string)) return std::move(*r);
    if (auto r = read_member(s[1], "version", row.version, support::read_opt_string)) return std::move(*r);
    if (auto r = read_member(s[2], "installed", row.installed, support::read_opt_string)) return std::move(*r);
    if (auto r = read_member(s[3], "updateAvailable", row.updateAvailable, support::read_opt_string)) return std::move(*r);
    return row;
}

std::optional<std::string> update_of(const CardRow& row) {
    // A blank updateAvailable says nothing and falls through to the comparison.
    if (row.updateAvailable && !support::trim_unicode_space(*row.updateAvailable).empty()) return row.updateAvailable;
    if (!row.installed || !row.version) return std::nullopt;
    const auto installed = support::trim_unicode_space(*row.installed);
    const auto version = support::trim_unicode_space(*row.version);
    if (installed.empty() || version.empty() || installed == version) return std::nullopt;
    if (!version_is_newer(installed, version)) return std::nullopt;
    return row.version;
}

MarksOutcome mark_cards(const std::vector<CardRow>& rows, const std::optional<core::SeenMap>& stored) {
    MarksOutcome outcome;
    if (!stored) outcome.first_seen.emplace();
    for (const auto& row : rows) {
        CardMark mark{update_of(row), false};
        if (stored) {
            mark.fresh = !stored->contains(row.id);
        } else {
            // The first look: shown now, so recorded now, and not new.
            (*outcome.first_seen)[row.id] = row.version ? trimmed(*row.version) : std::string();
        }
        outcome.marks[row.id] = std::move(mark);
    }
    return outcome;
}

platform::Json card_marks_json(const CardMarks& marks) {
    platform::Json out = platform::Json::object();
    for (const auto& [id, mark] : marks) {
        platform::Json record = platform::Json::object();
        record["update"] = mark.update ? platform::Json(*mark.update) : platform::Json(nullptr);
        record["fresh"] = mark.fresh;
        out[id] = std::move(record);
    }
    return out;
}

std::expected<platform::Json, std::string> catalog_marks(core::SettingsStore& store,
                                                         const std::filesystem::path& config_dir,
                                                         const core::Args& args) {
    auto rows = core::arg_records(args, "rows", "catalog_marks", read_card_row);
    if (!rows) return std::unexpected(rows.error());

    // The usual look only reads the stored map.
    if (const auto settings = store.copy(); settings.seen) return card_marks_json(mark_cards(*rows, settings.seen).marks);

    // A first look records what it shows. It is judged again inside the change, since another
    // command may have stored a map meanwhile; a failed save is dropped, so the next look is again
    // a first look.
    MarksOutcome outcome;
    (void)store.change(config_dir, [&](core::Settings& settings) {
        outcome = mark_cards(*rows, settings.seen);
        if (!outcome.first_seen) return false;
        settings.seen = std::move(outcome.first_seen);
        return true;
    });
    return card_marks_json(outcome.marks);
}

std::expected<platform::Json, std::string> card_seen(core::SettingsStore& store, const std::filesystem::path& config_dir,
                                                     const core::Args& args) {
    auto id = core::arg_string(args, "id", "card_seen");
    if (!id) return std::unexpected(id.error());
    auto version = core::arg_opt_string(args, "version", "card_seen");
    if (!version) return std::unexpected(version.error());

    auto changed = store.change(config_dir, [&](core::Settings& settings) {
        // An id already recorded keeps the version recorded first, and nothing is written.
        if (settings.seen && settings.seen->contains(*id)) return false;
        if (!settings.seen) settings.seen.emplace();
        settings.seen->emplace(*id, *version ? trimmed(**version) : std::string());
        return true;
    });
    if (!changed) return std::unexpected(changed.error());
    return platform::Json(nullptr);
}

core::CommandResult command_catalog_marks(platform::Invocation& call, core::Launcher& launcher) {
    auto answer = catalog_marks(launcher.settings, engine::config_dir(launcher.engine), call.args);
    if (!answer) return std::unexpected(platform::Json(answer.error()));
    return std::move(*answer);
}

core::CommandResult command_card_seen(platform::Invocation& call, core::Launcher& launcher) {
    auto answer = card_seen(launcher.settings, engine::config_dir(launcher.engine), call.args);
    if (!answer) return std::unexpected(platform::Json(answer.error()));
    return std::move(*answer);
}

}  // namespace quib::social
