/*
 * Looks up strings in device.json and gathers a run's mask from the key handed in and the key on
 * file, reading the file anew at each call and giving nothing when it cannot be used.
 */
#include "engine/key_mask.hpp"

#include "engine/python_json.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace quib::engine {

std::optional<std::string> read_device_member(const std::filesystem::path& settings_folder, std::string_view name) {
    auto text = support::read_small_file(settings_folder / "device.json");
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    const auto value = support::parse_strict_json(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto* member = support::last_member(*value, name);
    if (!member || !member->is_string()) return std::nullopt;
    return member->text;
}

std::optional<std::string> read_device_key(const std::filesystem::path& settings_folder) {
    auto text = support::read_small_file(settings_folder / "device.json");
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    // The scan notes only where each member lies and converts no number, so NaN or a very long
    // number elsewhere in the object does not stop the lookup.
    const auto object = scan_top_object(*text);
    if (!object) return std::nullopt;
    // Python keeps the last of a key given twice.
    for (auto member = object->members.rbegin(); member != object->members.rend(); ++member) {
        if (member->key != "key") continue;
        // The span keeps its quotes: in {"key":"ab"} it runs from 7 to 11. A last "key" that is
        // not a string gives nothing, with no falling back to an earlier one.
        return json_string_text(std::string_view(*text).substr(member->value_begin, member->value_end - member->value_begin));
    }
    return std::nullopt;
}

KeyMask run_key_mask(const std::filesystem::path& settings_folder, const std::optional<std::string>& handed) {
    KeyMask mask;
    if (handed) mask.add(*handed);
    // Without a readable key on file, the mask still gets the handed one.
    if (const auto on_file = read_device_key(settings_folder)) mask.add(*on_file);
    return mask;
}

}  // namespace quib::engine
