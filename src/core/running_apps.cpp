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
        if (item.is_string()) unmet.push_back(item.get<std::string>());
    }
    return unmet;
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
                                  string_member(row, "health"), unmet_models(row)});
    }
    return rows;
}

std::optional<std::string> running_app_url(const std::vector<RunningApp>& rows, std::string_view app_id) {
    for (const auto& row : rows) {
        if (row.id == app_id) return row.url;
    }
    return std::nullopt;
}

}  // namespace quib::core
