/*
 * Picks typed rows out of the engine's JSON answer and looks things up in them. read_running_apps
 * walks the array and fills each row through the helpers above it, which test a value's type
 * before reading it, so an odd value becomes an empty member and not an exception. The two lookups
 * need only the rows.
 */
#include "core/running_apps.hpp"

namespace quib::core {
namespace {

std::optional<std::string> string_member(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string> unmet_models(const nlohmann::json& row) {
    std::vector<std::string> unmet;
    auto models = row.find("models");
    if (models == row.end() || !models->is_object()) return unmet;
    auto list = models->find("unmet");
    if (list == models->end() || !list->is_array()) return unmet;
    for (const auto& item : *list) {
        // Other items are skipped one by one: ["a", 3, "b"] gives "a" and "b".
        if (item.is_string()) unmet.push_back(item.get<std::string>());
    }
    return unmet;
}

std::optional<std::uint16_t> port_member(const nlohmann::json& row) {
    auto it = row.find("port");
    if (it == row.end() || !it->is_number_integer()) return std::nullopt;
    // Parsed JSON holds 8080 as unsigned and -1 as signed, and 8080.0 was already turned away as a
    // float. The range is tested in 64 bits before the cast, so 65536 is refused and not cut to 0.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value >= 1 && value <= 65535) return static_cast<std::uint16_t>(value);
        return std::nullopt;
    }
    const auto value = it->get<std::int64_t>();
    if (value >= 1 && value <= 65535) return static_cast<std::uint16_t>(value);
    return std::nullopt;
}

}  // namespace

std::vector<RunningApp> read_running_apps(const nlohmann::json& answer) {
    std::vector<RunningApp> rows;
    if (!answer.is_object()) return rows;
    auto running = answer.find("running");
    if (running == answer.end() || !running->is_array()) return rows;
    for (const auto& row : *running) {
        if (!row.is_object()) continue;
        auto id = string_member(row, "id");
        if (!id) continue;
        rows.push_back(RunningApp{std::move(*id), string_member(row, "url"), string_member(row, "updateAvailable"),
                                  string_member(row, "health"), unmet_models(row), port_member(row)});
    }
    return rows;
}

std::optional<std::string> running_app_url(const std::vector<RunningApp>& rows, std::string_view app_id) {
    for (const auto& row : rows) {
        if (row.id == app_id) return row.url;
    }
    return std::nullopt;
}

std::vector<std::uint16_t> running_app_ports(const std::vector<RunningApp>& rows) {
    std::vector<std::uint16_t> ports;
    for (const auto& row : rows) {
        // Rows without a port are skipped, so positions here need not match those in `rows`.
        if (row.port) ports.push_back(*row.port);
    }
    return ports;
}

}  // namespace quib::core
