#pragma once
// The device key is a secret the engine keeps in device.json of its settings folder, and an engine
// may say it back in any run: in a refusal, in the words of a text answer or on its error stream. A
// run's outcome is always judged on what the engine wrote; only then is the key hidden, and only in
// the engine's words meant for people (a refusal's message, the error-stream lines, a text answer, a
// watch line's message). Member names, ids, states, addresses, ports and numbers are never changed, so
// whatever the key is, hiding it can never turn a refusal into a success or change what an answer
// says. Pure but for the reading of device.json.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/secret_mask.hpp"

namespace quib::engine {

// What the page sees in the key's place.
inline constexpr std::string_view kKeyStandIn = "[key]";

// The string member `name` ("base") of device.json in the settings folder, the file the engine
// writes (the last one when it is given twice); nothing when the file is missing, unreadable, not
// UTF-8, not one JSON object by the strict reader's rules, or the member is not a string.
std::optional<std::string> read_device_member(const std::filesystem::path& settings_folder, std::string_view name);

// The device key on file, read as the engine itself reads device.json: any JSON object Python's json
// module takes (nesting of any depth, numbers of any size, NaN and Infinity), so a file the strict
// reader refuses still has its key hidden. Nothing when the file is missing, unreadable, not UTF-8,
// not such an object, or its last "key" is not a string.
std::optional<std::string> read_device_key(const std::filesystem::path& settings_folder);

// The device key however the engine wrote it (support::SecretMask), shown as "[key]".
class KeyMask : public support::SecretMask {
public:
    KeyMask() : SecretMask(std::string(kKeyStandIn)) {}
};

// The mask of one run: the key on file in `settings_folder` and `handed`, a key given to the run.
KeyMask run_key_mask(const std::filesystem::path& settings_folder, const std::optional<std::string>& handed = std::nullopt);

}  // namespace quib::engine
