#pragma once
// The rows of the engine's status answer, as the launcher reads them: which apps run and where
// they answer. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quib::core {

// One row of the `running` array. Every text is a copy; nothing refers into the answer.
struct RunningApp {
    std::string id;
    std::optional<std::string> url;               // where the app answers, as the engine wrote it
    std::optional<std::string> updateAvailable;   // only when a string
    std::optional<std::string> health;
    std::vector<std::string> unmet;               // the strings of models.unmet
    std::optional<std::uint16_t> port;            // the port it answers on: a whole number from 1 to 65535
};

// The rows of `running`, in its order; rows that are not objects with a string `id` are passed
// over. Anything but an object with a `running` array gives no rows.
std::vector<RunningApp> read_running_apps(const nlohmann::json& answer);

// The address of the first row for `app_id` (byte for byte); nothing when there is no such row or
// that first row has no address (a later row for the same id does not count).
std::optional<std::string> running_app_url(const std::vector<RunningApp>& rows, std::string_view app_id);

// The ports the rows' apps answer on, in the rows' order.
std::vector<std::uint16_t> running_app_ports(const std::vector<RunningApp>& rows);

}  // namespace quib::core
