#include "apps/open_external_command.hpp"

#include <cstdio>
#include <string>

#include "apps/link_allow_list.hpp"
#include "core/args.hpp"
#include "platform/app.hpp"

namespace quib::apps {

core::CommandResult command_open_external(platform::Invocation& call, core::Launcher&) {
    auto url = core::arg_string(call.args, "url", "open_external");
    if (!url) return std::unexpected(nlohmann::ordered_json(url.error()));
    // Finding and starting the browser can take long; the page has its answer as soon as the address
    // passed the allow-list. When the desktop then says it could not open it, the page has moved on;
    // the words go to the launcher's own error stream so they are not lost.
    auto opened = open_external_link_async(*url, [](const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); });
    if (!opened) return std::unexpected(nlohmann::ordered_json(opened.error()));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quib::apps
