/*
 * Keeps the About window single by asking the app for its label before building one; no pointer to
 * it is stored here between calls.
 */
#include "about/about_window.hpp"

#include "platform/app.hpp"

namespace quib::about {
namespace {

constexpr double kWidth = 420;
constexpr double kHeight = 715;

}  // namespace

std::expected<void, std::string> open_about_window(platform::App& app) {
    if (platform::Window* open = app.window(kAboutLabel)) {
        // Each step is asked for whatever became of the one before it.
        open->show();
        open->unminimize();
        open->focus();
        return {};
    }
    platform::WindowSpec layout;
    // Must be the label looked up above, or the next call would miss this window and ask for a
    // second.
    layout.label = kAboutLabel;
    layout.url = "about.html";
    layout.title = "About Kemro App Quib";
    layout.width = kWidth;
    layout.height = kHeight;
    layout.resizable = false;
    layout.maximizable = false;
    auto window = app.create_window(layout);
    // Sizing and centring need a window, so a failed build returns first.
    if (!window) return std::unexpected(window.error());
    (*window)->set_inner_size(kWidth, kHeight);
    (*window)->center();
    return {};
}

void close_about_window(platform::App& app) {
    if (platform::Window* open = app.window(kAboutLabel)) open->close();
}

}  // namespace quib::about
