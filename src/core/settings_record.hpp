#pragma once
// The user's launcher settings as one record, with its reading rules and its written form. The same
// rules judge launcher.json and the `next` argument of settings_write. Kept free of the file and of
// the locks (see settings.hpp), so the fuzzing build can take it too.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/strict_json.hpp"

namespace quib::core {

// App id -> the catalogue version the card had when it was first shown. Ordered by the bytes of the
// id, which is also the order in which it is written.
using SeenMap = std::map<std::string, std::string>;

struct Settings {
    bool autostart = false;                     // start with the computer
    bool quibOnPath = false;                    // stored and answered; nothing acts on it here
    std::optional<std::string> manualBase;      // stored exactly as received
    bool openInBrowser = false;                 // open running apps in the browser, not a window
    std::optional<SeenMap> seen;                // none until the first catalogue marking
    std::optional<std::string> dismissedUpdate; // the version whose update offer was dismissed

    bool operator==(const Settings&) const = default;
};

// The record from a parsed value: an object whose six keys are each optional (missing gives the
// default) and may not be given twice; other keys are passed over. A value that is not an object is
// refused as "expected struct Settings, ...".
support::Read<Settings> read_settings(const support::JsonValue& value);

// The same from the text of launcher.json (one JSON value, white space around it, nothing else).
support::Read<Settings> parse_settings(std::string_view text);

// `seen`: an object whose every member is a string; an id given twice keeps its last value.
support::Read<SeenMap> read_string_map(const support::JsonValue& value);

// The record with its keys in declaration order: `seen` as an object or null, absent texts as null.
// Compact for a command's answer; launcher.json is the same, pretty-printed.
nlohmann::ordered_json settings_json(const Settings& settings);

}  // namespace quib::core
