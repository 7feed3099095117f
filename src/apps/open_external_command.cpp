#include "apps/open_external_command.hpp"

#include "apps/link_allow_list.hpp"
#include "core/args.hpp"
#include "platform/app.hpp"

namespace quib::apps {

core::CommandResult command_open_external(platform::Invocation& call, core::Launcher&) {
    auto url = core::arg_string(call.args, "url", "open_external");
    if (!url) return std::unexpected(nlohmann::ordered_json(url.error()));
    if (auto opened = open_external_link(*url); !opened) {
        return std::unexpected(nlohmann::ordered_json(opened.error()));
    }
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quib::apps
