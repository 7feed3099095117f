#pragma once
// JSON as the page receives it. An answer can also be handed over already written as JSON text (a
// "prepared" value): it then travels to the page as it is, so a large part that stays the same from
// one answer to the next (the device's model lists) is written once, not again for every call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace quib::platform {

// A value that stands for `text`, which must be one complete JSON value written with `json_text`'s
// rules (the caller keeps that promise; nothing parses it on the way).
Json prepared_json(std::string text);

// The text a prepared value stands for, or none for an ordinary value.
std::optional<std::string_view> prepared_text(const Json& value);

// `value` as JSON text: an ordinary value written compactly, text that is not valid UTF-8 replaced,
// other characters as they are; a prepared value gives its text unchanged.
std::string json_text(const Json& value);
// The same rules for a value built with sorted keys; the page gets the keys in that order.
std::string json_text(const nlohmann::json& value);

// What the page's bridge receives for one call: {"ok": true, "value": ...} or {"ok": false, "error": ...},
// then "after", the count of events the window had posted when the answer left.
std::string answer_text(bool ok, const Json& value, std::uint64_t after);

// A prepared value read back as an ordinary one (an ordinary value is copied), for those that look
// inside an answer rather than send it on.
Json readable_json(const Json& value);

}  // namespace quib::platform
