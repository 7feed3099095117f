#pragma once
// The corner marks of catalogue cards: "Update available" on a planted app the catalogue (or the
// engine) has moved past, and "New" on an app whose card this launcher has never shown. Which cards
// have been shown is the seen map of launcher.json. The first look of a new install records every
// card it is given and marks none, so the first catalogue is not a wall of new marks; after that a
// card is new until its app id is recorded, which opening the card does.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "core/settings.hpp"
#include "support/strict_json.hpp"

namespace quib::social {

// One card as the page sends it: an object with these keys, or an array of one to four values in
// this order. Missing and null are absent for the three optional fields.
struct CardRow {
    std::string id;                               // used as it comes
    std::optional<std::string> version;           // the catalogue's version
    std::optional<std::string> installed;         // the version planted here
    std::optional<std::string> updateAvailable;   // the version the engine says an update brings

    bool operator==(const CardRow&) const = default;
};

struct CardMark {
    std::optional<std::string> update;   // the version to offer, exactly as the row carried it
    bool fresh = false;                  // the card is new

    bool operator==(const CardMark&) const = default;
};

using CardMarks = std::map<std::string, CardMark>;   // by the bytes of the app id

support::Read<CardRow> read_card_row(const support::JsonValue& value);

// The version an update would bring for one row, if any: a non-blank updateAvailable as sent; else
// the catalogue version as sent when it is newer than the installed one (both trimmed).
std::optional<std::string> update_of(const CardRow& row);

struct MarksOutcome {
    CardMarks marks;
    // On a first look (no stored map), the map to store: every row's id with its trimmed version.
    std::optional<core::SeenMap> first_seen;
};

// The marks of `rows` against the stored seen map; a later row of the same id wins.
MarksOutcome mark_cards(const std::vector<CardRow>& rows, const std::optional<core::SeenMap>& stored);

// {id: {"update", "fresh"}} with the ids in byte order.
platform::Json card_marks_json(const CardMarks& marks);

using MarksAnswer = std::expected<platform::Json, std::string>;

// catalog_marks {rows}: the marks, judged on the settings with every change asked before; a first
// look also records the seen map, in memory at once and then in the file (a failed save is not
// reported, and the next look is a first look again). `answer` is called once: at once for an
// argument error, and for a usual look when no save is waiting; otherwise by the writer once the
// saves asked before it, and its own, have ended.
void catalog_marks(core::SettingsStore& store, const std::filesystem::path& config_dir, const core::Args& args,
                   std::move_only_function<void(MarksAnswer)> answer,
                   const core::SettingsStore::StartWriter& start_writer);

// card_seen {id, version?}: records the id with its trimmed version unless it is recorded already,
// in memory at once and then in the file. Null, or the save's sentence. `answer` is called once: at
// once for an argument error or when there is nothing to record and no save is waiting, otherwise by
// the writer once the file holds the record.
void card_seen(core::SettingsStore& store, const std::filesystem::path& config_dir, const core::Args& args,
               std::move_only_function<void(MarksAnswer)> answer, const core::SettingsStore::StartWriter& start_writer);

void command_catalog_marks(core::Task task);   // changed in memory at once; a usual look answers at once
void command_card_seen(core::Task task);       // changed in memory at once, answered once saved

}  // namespace quib::social
