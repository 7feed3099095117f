#include "deeplink/deep_link.hpp"

#include "core/launcher.hpp"
#include "apps/main_window.hpp"
#include "platform/app.hpp"
#include "support/text.hpp"

namespace quib::deeplink {
namespace {

constexpr std::string_view kInstallPrefix = "kemroquib://install";
constexpr std::string_view kSchemePrefix = "kemroquib://";

bool is_link_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::optional<std::string> install_link_app_id(std::string_view link) {
    if (!link.starts_with(kInstallPrefix)) return std::nullopt;
    std::string_view rest = link.substr(kInstallPrefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    rest = rest.substr(0, rest.find_first_of("#/?"));
    if (!support::is_valid_utf8(rest)) return std::nullopt;
    const std::string_view id = support::trim_unicode_space(rest);
    if (id.empty()) return std::nullopt;
    for (char c : id) {
        if (!is_link_id_char(c)) return std::nullopt;
    }
    return std::string(id);
}

void handle_install_link(platform::App& app, std::string_view link) {
    auto id = install_link_app_id(link);
    if (!id) return;
    if (auto launcher = app.state<core::Launcher>()) {
        launcher->pending_link.replace(*id);
    }
    app.emit("deep-link:install", *id);
    apps::show_main_window(app);
}

void on_second_instance(platform::App& app, const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg.starts_with(kSchemePrefix)) handle_install_link(app, arg);
    }
    apps::show_main_window(app);
}

core::CommandResult command_take_deep_link(platform::Invocation&, core::Launcher& launcher) {
    auto id = launcher.pending_link.take();
    if (!id) return platform::Json(nullptr);
    return *id;
}

}  // namespace quib::deeplink
