#include "engine/key_mask.hpp"

#include <algorithm>
#include <utility>

#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::engine {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::optional<std::string> read_device_member(const std::filesystem::path& settings_folder, std::string_view name) {
    auto text = support::read_small_file(settings_folder / "device.json");
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    const auto value = support::parse_strict_json(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto* member = support::last_member(*value, name);
    if (!member || !member->is_string()) return std::nullopt;
    return member->text;
}

void KeyMask::add(std::string_view key) {
    // A blank key would hide every run of blanks, an empty one everything.
    const auto trimmed = support::is_valid_utf8(key) ? support::trim_unicode_space(key) : key;
    if (trimmed.empty()) return;
    for (const auto form : {key, trimmed}) {
        if (std::ranges::find(forms_, form) == forms_.end()) forms_.emplace_back(form);
    }
    // The longest first: a key inside another key must not leave the rest of the longer one shown.
    std::ranges::stable_sort(forms_, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string KeyMask::hide(std::string text) const {
    for (const auto& form : forms_) replace_all(text, form, kKeyStandIn);
    return text;
}

void KeyMask::hide_in(nlohmann::json& value) const {
    if (forms_.empty()) return;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text = hide(std::move(text));
    } else if (value.is_array()) {
        for (auto& item : value) hide_in(item);
    } else if (value.is_object()) {
        bool renamed = false;
        for (const auto& member : value.items()) renamed = renamed || hide(member.key()) != member.key();
        if (!renamed) {
            for (auto& [name, member] : value.items()) hide_in(member);
            return;
        }
        nlohmann::json hidden = nlohmann::json::object();
        for (auto& [name, member] : value.items()) {
            hide_in(member);
            hidden[hide(name)] = std::move(member);
        }
        value = std::move(hidden);
    }
}

KeyMask run_key_mask(const std::filesystem::path& settings_folder, const std::optional<std::string>& handed) {
    KeyMask mask;
    if (handed) mask.add(*handed);
    if (const auto on_file = read_device_key(settings_folder)) mask.add(*on_file);
    return mask;
}

}  // namespace quib::engine
