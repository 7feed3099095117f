/*
 * Builds the JSON record of a found update and decides whether its version is offered, comparing
 * versions through one trimming helper.
 */
#include "update/pending_update_json.hpp"

#include "support/text.hpp"

namespace quib::update {
namespace {

// A text that is present but empty stays an empty string; only a missing one becomes null.
platform::Json text_or_null(const std::optional<std::string>& text) {
    return text ? platform::Json(*text) : platform::Json(nullptr);
}

std::string_view trimmed(const std::string& text) { return support::trim_unicode_space(text); }

}  // namespace

platform::Json pending_update_json(const core::PendingUpdate& update) {
    platform::Json record = platform::Json::object();
    record["version"] = update.version;
    record["notes"] = text_or_null(update.notes);
    record["date"] = text_or_null(update.date);
    return record;
}

platform::Json pending_update_json(const std::optional<core::PendingUpdate>& update) {
    return update ? pending_update_json(*update) : platform::Json(nullptr);
}

bool dismisses(const std::optional<std::string>& dismissed, const core::PendingUpdate& update) {
    const auto version = trimmed(update.version);
    return !version.empty() && dismissed && trimmed(*dismissed) == version;
}

bool is_offered(const core::PendingUpdate& update, const std::optional<std::string>& dismissed) {
    // The empty version is tested here as well, because dismisses answers false for it and it
    // would otherwise be offered.
    return !trimmed(update.version).empty() && !dismisses(dismissed, update);
}

}  // namespace quib::update
