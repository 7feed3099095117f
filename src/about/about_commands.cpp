/*
 * Carries the page's calls to the functions that do the work: about_facts feeds about_info_json,
 * and the window functions act on the calling app. Only opening can be refused, with the window's
 * error set into a sentence.
 */
#include "about/about_commands.hpp"

#include "about/about_facts.hpp"
#include "about/about_window.hpp"

namespace quib::about {

core::CommandResult command_about_info(platform::Invocation&, core::Launcher&) {
    return about_info_json(about_facts());
}

core::CommandResult command_about_open(platform::Invocation& call, core::Launcher&) {
    if (auto opened = open_about_window(*call.app); !opened) {
        return std::unexpected(platform::Json("The About window would not open: " + opened.error() + "."));
    }
    return platform::Json(nullptr);
}

core::CommandResult command_about_close(platform::Invocation& call, core::Launcher&) {
    close_about_window(*call.app);
    return platform::Json(nullptr);
}

}  // namespace quib::about
