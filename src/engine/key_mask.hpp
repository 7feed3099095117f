#pragma once
// The device key is a secret the engine keeps in device.json of its settings folder, and an engine
// may say it back in any run: in its answer, in a refusal or on its error stream. Every text of a
// run passes through the run's KeyMask before anything else reads it, so the key reaches no page,
// message or log line, whichever verb ran. Pure but for the reading of device.json.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quib::engine {

// What the page sees in the key's place.
inline constexpr std::string_view kKeyStandIn = "[key]";

// The string member `name` ("base", "key") of device.json in the settings folder, the file the engine
// writes (the last one when it is given twice); nothing when the file is missing, unreadable, not
// UTF-8, not one JSON object by the strict reader's rules, or the member is not a string.
std::optional<std::string> read_device_member(const std::filesystem::path& settings_folder, std::string_view name);

// The device key on file: read_device_member(settings_folder, "key").
inline std::optional<std::string> read_device_key(const std::filesystem::path& settings_folder) {
    return read_device_member(settings_folder, "key");
}

class KeyMask {
public:
    // Hides nothing until a key is added.
    KeyMask() = default;

    // Hides `key` as given and, when that differs, trimmed of white space (the form an engine that
    // trims it writes back). A key that is empty, or blank once trimmed, adds nothing.
    void add(std::string_view key);
    bool empty() const { return forms_.empty(); }

    // Every occurrence of each form, the untrimmed one first, replaced by "[key]".
    std::string hide(std::string text) const;
    // The same in every string of a JSON value, member names included; other values stay as they are.
    void hide_in(nlohmann::json& value) const;

    bool operator==(const KeyMask&) const = default;

private:
    std::vector<std::string> forms_;
};

// The mask of one run: the key on file in `settings_folder` and `handed`, a key given to the run.
KeyMask run_key_mask(const std::filesystem::path& settings_folder, const std::optional<std::string>& handed = std::nullopt);

}  // namespace quib::engine
