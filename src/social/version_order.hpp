#pragma once
// The order of app versions, as the catalogue cards judge whether an installed app has been moved
// past. Versions are free text from the catalogue and the engine; nothing here refuses one: a text
// that does not look like a version simply has no pieces, and a version without pieces is never newer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quib::social {

// One piece of a version: a number, or a text with its ASCII letters lowered.
using VersionPart = std::variant<std::uint64_t, std::string>;

// The next non-empty piece of `rest` (pieces are cut at ".", "-" and "+"), converted; `rest` moves
// past it. Nothing when only separators are left.
std::optional<VersionPart> next_version_part(std::string_view& rest);

// Every piece of `text`, in order. Digits that fit 64 bits are a number (leading zeros allowed);
// longer runs of digits and anything else are text.
std::vector<VersionPart> split_version(std::string_view text);

// Whether `version` is newer than `installed` (both trimmed). Pieces are compared from the left: a
// number beats a text, numbers by value, texts byte by byte. Where one side has run out, a missing
// piece counts as equal to a zero, so "1.0" and "1.0.0" are the same version; past that, an extra
// number makes its side newer and an extra text (a pre-release such as "-rc1") makes it older.
bool version_is_newer(std::string_view installed, std::string_view version);

}  // namespace quib::social
