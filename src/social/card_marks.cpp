#include "social/card_marks.hpp"

#include <memory>
#include <utility>

#include "core/args.hpp"
#include "core/launcher.hpp"
#include "social/record_slots.hpp"
#include "social/version_order.hpp"
#include "support/text.hpp"

namespace quib::social {
namespace {

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode_space(text)); }

// Answers a command with what catalog_marks or card_seen gave; a sentence becomes a JSON string.
std::move_only_function<void(MarksAnswer)> answer_to(core::Task task) {
    return [task = std::move(task)](MarksAnswer answer) {
        if (!answer) return task.answer(std::unexpected(platform::Json(std::move(answer.error()))));
        task.answer(std::move(*answer));
    };
}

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

void catalog_marks(core::SettingsStore& store, const std::filesystem::path& config_dir, const core::Args& args,
                   std::move_only_function<void(MarksAnswer)> answer,
                   const core::SettingsStore::StartWriter& start_writer) {
    auto rows = core::arg_records(args, "rows", "catalog_marks", read_card_row);
    if (!rows) return answer(std::unexpected(rows.error()));

    // The marks are judged on the record as this call finds it, with every change asked before it (a
    // card opened just before is not new). A first look records what it shows; it is made again on
    // what the file holds when it is saved, where a map stored meanwhile leaves it nothing to record.
    // A failed save is dropped, so the next look is again a first look.
    auto marks = std::make_shared<std::optional<CardMarks>>();
    store.change_later(
        config_dir,
        [rows = std::move(*rows), marks](core::Settings& settings) {
            auto outcome = mark_cards(rows, settings.seen);
            if (!*marks) *marks = std::move(outcome.marks);
            if (!outcome.first_seen) return false;
            settings.seen = std::move(*outcome.first_seen);
            return true;
        },
        {},
        [marks, answer = std::move(answer)](core::SettingsStore::Changed) mutable {
            answer(card_marks_json(marks->value_or(CardMarks{})));
        },
        start_writer);
}

void card_seen(core::SettingsStore& store, const std::filesystem::path& config_dir, const core::Args& args,
               std::move_only_function<void(MarksAnswer)> answer, const core::SettingsStore::StartWriter& start_writer) {
    auto id = core::arg_string(args, "id", "card_seen");
    if (!id) return answer(std::unexpected(id.error()));
    auto version = core::arg_opt_string(args, "version", "card_seen");
    if (!version) return answer(std::unexpected(version.error()));

    store.change_later(
        config_dir,
        [id = std::move(*id), recorded = *version ? trimmed(**version) : std::string()](core::Settings& settings) {
            // An id already recorded keeps the version recorded first, and nothing is written.
            if (settings.seen && settings.seen->contains(id)) return false;
            if (!settings.seen) settings.seen.emplace();
            settings.seen->emplace(id, recorded);
            return true;
        },
        {},
        [answer = std::move(answer)](core::SettingsStore::Changed changed) mutable {
            if (!changed) return answer(std::unexpected(std::move(changed.error())));
            answer(platform::Json(nullptr));
        },
        start_writer);
}

void command_catalog_marks(core::Task task) {
    core::Launcher& launcher = task.launcher();
    catalog_marks(launcher.settings, engine::config_dir(launcher.engine), task.args(), answer_to(task),
                  core::blocking_pool(task.app()));
}

void command_card_seen(core::Task task) {
    core::Launcher& launcher = task.launcher();
    card_seen(launcher.settings, engine::config_dir(launcher.engine), task.args(), answer_to(task),
              core::blocking_pool(task.app()));
}

}  // namespace quib::social
