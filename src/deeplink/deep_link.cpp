#include "deeplink/deep_link.hpp"

#include <memory>
#include <mutex>

#include "config/app_context.hpp"
#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "platform/app.hpp"
#include "support/app_id.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"
#include "support/url.hpp"

namespace quib::deeplink {
namespace {

constexpr std::string_view kInstallPrefix = "kemroquib://install";
constexpr std::string_view kSchemePrefix = "kemroquib://";

// Second starts that came before the setup hook listened: the shared state they need did not exist.
struct HandOvers {
    std::mutex lock;
    bool listening = false;
    std::vector<std::vector<std::string>> held;
};

std::shared_ptr<HandOvers> hand_overs(platform::App& app) {
    app.manage(std::make_shared<HandOvers>());   // keeps the first one made
    return app.state<HandOvers>();
}

// The desktop's spelling of a link it hands over, read as a URL: the scheme in lower case and the
// rest as URL parsing writes it. Nothing when the text is no URL of our scheme.
std::optional<std::string> link_as_url(std::string_view text) {
    auto url = support::parse_url(text);
    if (!url || url->scheme != config::deep_link_scheme) return std::nullopt;
    return url->href();
}

void hand_over(platform::App& app, const std::vector<std::string>& args) {
    bool taken = false;
    for (const auto& arg : args) {
        if (!arg.starts_with(kSchemePrefix)) continue;
        taken = taken || install_link_app_id(arg).has_value();
        handle_install_link(app, arg);
    }
    // A link the desktop opens arrives as the one argument of a second start. Read as a URL it may be
    // an install link that the plain text is not (KEMROQUIB://...); a link already taken above is
    // not handled a second time.
    if (!taken && args.size() == 1) {
        if (auto link = link_as_url(args.front())) handle_install_link(app, *link);
    }
    core::show_main_window(app);
}

}  // namespace

std::optional<std::string> install_link_app_id(std::string_view link) {
    if (!link.starts_with(kInstallPrefix)) return std::nullopt;
    std::string_view rest = link.substr(kInstallPrefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    rest = rest.substr(0, rest.find_first_of("#/?"));
    if (!support::is_valid_utf8(rest)) return std::nullopt;
    const std::string_view id = support::trim_unicode_space(rest);
    // The page installs the id the link names: it is held to the engine's rule from the start.
    if (!support::is_engine_app_id(id)) return std::nullopt;
    return std::string(id);
}

void handle_install_link(platform::App& app, std::string_view link) {
    auto id = install_link_app_id(link);
    if (!id) return;
    if (auto launcher = app.state<core::Launcher>()) {
        launcher->pending_link.replace(*id);
    }
    app.emit("deep-link:install", *id);
    core::show_main_window(app);
}

void on_second_instance(platform::App& app, const std::vector<std::string>& args) {
    auto waiting = hand_overs(app);
    {
        std::scoped_lock lock(waiting->lock);
        if (!waiting->listening) {
            waiting->held.push_back(args);
            return;
        }
    }
    hand_over(app, args);
}

void listen_for_links(platform::App& app) {
    auto waiting = hand_overs(app);
    std::vector<std::vector<std::string>> held;
    {
        std::scoped_lock lock(waiting->lock);
        waiting->listening = true;
        held.swap(waiting->held);
    }
    for (const auto& args : held) hand_over(app, args);
}

core::CommandResult command_take_deep_link(platform::Invocation&, core::Launcher& launcher) {
    auto id = launcher.pending_link.take();
    if (!id) return platform::Json(nullptr);
    return *id;
}

}  // namespace quib::deeplink
